#!/usr/bin/python3
"""The service's web pages in a real browser.

Starts pi-service on a small digits file (the first 200,000 of the test
digits, in a folder of its own, with a manifest) and headless Chromium through Selenium
(Debian's chromium, chromium-driver and python3-selenium), then does what a
person would: types a digit string with the keyboard alone and submits it,
reads the place and the count, follows "找下一个" twice and "上一个" once,
lists the places page by page, opens a place and steps forward. Every place
and digit read from a page is checked against a plain scan of the file.
Each page is also shown at 360 px wide as a phone shows it, where nothing
may scroll sideways; a PNG picture of each page at both widths goes to the
pictures folder.

    browser_test.py --service PI_SERVICE --digits PI_DIGITS_FILE --pictures DIR
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

DIGITS = 200000
QUERY = "592"  # about 200 times in 200,000 digits: more than one page of places
PLACE = 1234


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


def places_of(digits, q):
    """Every place (from 1) at which q begins, overlaps included."""
    out, at = [], digits.find(q)
    while at >= 0:
        out.append(at + 1)
        at = digits.find(q, at + 1)
    return out


def start_service(service, digits_path, log):
    proc = subprocess.Popen([service, "--digits", digits_path, "--listen", "127.0.0.1:0", "--threads", "2"],
                            stdout=subprocess.PIPE, stderr=log, text=True)
    deadline = time.time() + 120
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        m = re.search(r"listening on (http://\S+/)", line)
        if m:
            return proc, m.group(1)
    proc.kill()
    raise Failed("pi-service did not say it was listening")


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 "--user-data-dir=" + profile, "--window-size=1280,900", "--lang=zh-CN"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    return driver


class Site:
    def __init__(self, driver, base, pictures):
        self.driver, self.base, self.pictures = driver, base, pictures
        self.shot = 0

    def js(self, script):
        return self.driver.execute_script(script)

    def text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def number(self, pattern):
        m = re.search(pattern, self.text())
        check(m is not None, "no %r on %s" % (pattern, self.driver.current_url))
        return int(m.group(1))

    def place(self):
        """The place the page answers: the first value the desktop program reads."""
        return int(self.driver.find_element(By.CSS_SELECTOR, "strong.text-primary").text)

    def wait_for(self, part):
        WebDriverWait(self.driver, 30).until(lambda d: part in d.current_url)

    def follow(self, link_text, with_keyboard=False):
        """Follows the link whose text is link_text, by Tab and Enter or by a click."""
        before = self.driver.current_url
        if with_keyboard:
            self.tab_to(lambda: self.js("return document.activeElement.textContent.trim()") == link_text, link_text)
            ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        else:
            self.driver.find_element(By.PARTIAL_LINK_TEXT, link_text).click()
        WebDriverWait(self.driver, 30).until(lambda d: d.current_url != before)

    def tab_to(self, focused, what):
        """Presses Tab from the top of the page until focused() holds."""
        self.js("document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0)")
        for _ in range(60):
            if focused():
                return
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
        raise Failed("Tab never reached %s on %s" % (what, self.driver.current_url))

    def check_page(self, title_part):
        """What every page must have: its language, its own title, labelled
        inputs, and nothing wider than a phone's 360 px but the digit rows,
        which wrap. Then a picture at both widths."""
        url = self.driver.current_url
        check(self.js("return document.documentElement.lang") == "zh-CN", "lang on " + url)
        check(title_part in self.driver.title, "title %r on %s" % (self.driver.title, url))
        check(self.js("return [...document.querySelectorAll('input')].every(i => i.labels.length > 0)"),
              "an input without a label on " + url)
        self.shot += 1
        page = re.sub(r"[^a-z0-9]+", "-", url.split("/", 3)[3].lower()).strip("-")[:48] or "home"
        name = "%02d-%s" % (self.shot, page)
        self.picture(name + "-desktop.png", 1280, False)
        self.picture(name + "-phone.png", 360, True)
        wide = self.js("return document.documentElement.scrollWidth")
        check(wide <= 360, "%s scrolls sideways at 360 px (%d px wide)" % (url, wide))
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def picture(self, name, width, mobile):
        metrics = {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": mobile}
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
        metrics["height"] = min(6000, max(800, self.js("return document.documentElement.scrollHeight")))
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
        check(self.driver.save_screenshot(os.path.join(self.pictures, name)), "could not save " + name)


def run(site, digits):
    d = site.driver
    n = len(digits)
    where = places_of(digits, QUERY)
    check(len(where) > 100, "the query should occur on more than one page of places")

    # The home page: the forms and the help, with what the manifest records.
    d.get(site.base)
    site.check_page("π 的小数点后前%d位数字" % n)
    check("程序接口（JSON）" in site.text(), "no API help on the home page")
    check(hashlib.sha256(digits.encode("ascii")).hexdigest() in site.text(), "the manifest's SHA-256 is not shown")

    # Type the string and submit it, with the keyboard alone.
    site.tab_to(lambda: site.js("return document.activeElement.name") == "number", "the digits box")
    ActionChains(d).send_keys(QUERY + Keys.ENTER).perform()
    site.wait_for("getNextIndex.do")
    check(site.place() == where[0], "first place %d, the scan says %d" % (site.place(), where[0]))
    check(site.number(r"共出现 (\d+) 次") == len(where), "the count differs from the scan's %d" % len(where))
    check(site.number(r"这是第 (\d+) 次") == 1, "not the first occurrence")
    check(d.find_element(By.CSS_SELECTOR, ".digits mark").text == QUERY, "the match is not marked")
    site.check_page(QUERY)

    # "找下一个" twice, once by keyboard and once by a click.
    for k, keyboard in ((2, True), (3, False)):
        site.follow("找下一个", with_keyboard=keyboard)
        check(site.place() == where[k - 1], "next: %d, the scan says %d" % (site.place(), where[k - 1]))
        check(site.number(r"这是第 (\d+) 次") == k, "next is not occurrence %d" % k)
        site.check_page(QUERY)
    site.follow("上一个")
    check(site.place() == where[1], "previous: %d, the scan says %d" % (site.place(), where[1]))

    # The places, a page at a time.
    site.follow("从这里起列出位置")
    listed = [int(a.text) for a in d.find_elements(By.CSS_SELECTOR, "ol.places a")]
    check(listed == where[1:101], "the list from the second place differs from the scan")
    site.check_page(QUERY)
    site.follow("下一页")
    listed = [int(a.text) for a in d.find_elements(By.CSS_SELECTOR, "ol.places a")]
    check(listed == where[101:201], "the second page of places differs from the scan")
    site.check_page(QUERY)

    # Open a place from the form, then step forward.
    d.get(site.base)
    field = d.find_element(By.NAME, "index")
    field.send_keys(str(PLACE) + Keys.ENTER)
    site.wait_for("getNumber.do")
    check(site.place() == PLACE, "place page for %d shows %d" % (PLACE, site.place()))
    check(d.find_element(By.CSS_SELECTOR, ".digits mark").text == digits[PLACE - 1], "wrong digit marked")
    site.check_page("第%d位" % PLACE)
    site.follow("后100位")
    check(site.place() == PLACE + 100, "a step forward shows %d" % site.place())
    check(d.find_element(By.CSS_SELECTOR, ".digits mark").text == digits[PLACE + 99], "wrong digit marked")
    site.check_page("第%d位" % (PLACE + 100))

    # The longest string there is, 1000 digits: it wraps on a phone too.
    d.get(site.base + "getNextIndex.do?number=" + digits[:1000])
    check(site.place() == 1, "the first 1000 digits are not found at place 1")
    site.check_page(digits[:20])

    # A refused place: status 400 and a page that says why.
    d.get(site.base + "getNumber.do?index=0")
    check("位置必须是1到%d之间的整数" % n in site.text(), "the refused place is not explained")
    site.check_page("请求有误")

    # The help, as linked from every page.
    site.follow("说明与程序接口")
    check(d.current_url.endswith("/#help"), "the help link goes to " + d.current_url)
    check("/api/digits?start=1&count=20" in site.text(), "no example of /api/digits")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--digits", required=True)
    parser.add_argument("--pictures", required=True)
    args = parser.parse_args()

    os.makedirs(args.pictures, exist_ok=True)
    for old in os.listdir(args.pictures):
        if old.endswith(".png"):
            os.remove(os.path.join(args.pictures, old))
    work = tempfile.mkdtemp(prefix="pi-browser-test-")
    service = driver = None
    try:
        with open(args.digits, "rb") as f:
            digits = f.read(DIGITS).decode("ascii")
        digits_path = os.path.join(work, "pi.txt")
        with open(digits_path, "w") as f:
            f.write(digits)
        # A manifest beside it, as pi-digits writes one: the home page's help
        # must show what it records.
        manifest = {"digits": DIGITS, "sha256": hashlib.sha256(digits.encode("ascii")).hexdigest(),
                    "formula": "test digits cut from a larger file", "date": "2024-01-02T03:04:05Z",
                    "seconds": 1.5, "peak_memory_bytes": 1 << 20, "verified": "browser test"}
        with open(digits_path + ".json", "w") as f:
            json.dump(manifest, f)
        log = open(os.path.join(work, "service.log"), "w")
        service, base = start_service(args.service, digits_path, log)
        driver = start_browser(os.path.join(work, "profile"))
        site = Site(driver, base, args.pictures)
        run(site, digits)
        print("browser test: %d pages looked at, pictures in %s" % (site.shot, args.pictures))
        return 0
    except Failed as e:
        print("browser test FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        if driver is not None:
            driver.quit()
        if service is not None:
            service.terminate()
            try:
                service.wait(timeout=20)
            except subprocess.TimeoutExpired:
                service.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
