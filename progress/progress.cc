/*
 * Tracks a job of weighted phases under one mutex and prints a progress bar for it. Begin, Advance
 * and Set update each phase's done fraction, and FractionLocked sums weight times fraction.
 * DrawLocked turns that sum into a line. On a terminal the line is rewritten after a carriage
 * return, at most every 200 ms unless a draw is forced. Otherwise a new line is printed only when
 * the 5 percent step changes or a draw is forced. Done fills every phase, forces one last draw and
 * stops all later output.
 */
#include "progress/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numeric>

namespace pl {

// last_draw_ starts an hour before start_, so the first unforced terminal draw is not held back by
// the 200 ms gap.
Progress::Progress(std::ostream& out, bool terminal, std::vector<PhaseWeight> phases)
    : out_(&out), terminal_(terminal), phases_(std::move(phases)), done_(phases_.size(), 0.0),
      began_(phases_.size(), -1.0),
      start_(Clock::now()), last_draw_(start_ - std::chrono::hours(1)) {
  // Weights are scaled to sum to 1, so {3, 1} becomes {0.75, 0.25}; a zero or negative total is
  // replaced by 1, leaving the weights as given.
  double total = 0;
  for (const auto& p : phases_) total += p.weight;
  if (total <= 0) total = 1;
  for (auto& p : phases_) p.weight /= total;
}

Progress Progress::Silent() { return Progress(std::cerr, false, {}); }

double Progress::FractionLocked() const {
  double f = 0;
  for (std::size_t i = 0; i < phases_.size(); ++i) f += phases_[i].weight * done_[i];
  return std::clamp(f, 0.0, 1.0);
}

double Progress::Percent() const {
  std::lock_guard lock(mutex_);
  return 100.0 * FractionLocked();
}

std::string Progress::FormatDuration(double seconds) {
  // The negated test also turns NaN into 0. Rounding comes before the split, so 59.4 gives "59s";
  // past an hour the seconds are dropped, so 7500 gives "2h 05m".
  if (!(seconds >= 0)) seconds = 0;
  long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ldh %02ldm", s / 3600, (s % 3600) / 60);
  else if (s >= 60)
    std::snprintf(buf, sizeof buf, "%ldm %02lds", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lds", s);
  return buf;
}

void Progress::Begin(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index >= phases_.size()) return;
  // Earlier phases count as complete even if their Advance calls fell short, so moving on never
  // leaves part of an earlier phase missing from the percent.
  for (std::size_t i = 0; i < index; ++i) done_[i] = 1.0;
  current_ = index;
  began_[index] = std::chrono::duration<double>(Clock::now() - start_).count();
  DrawLocked(true);
}

void Progress::Advance(std::size_t index, double amount) {
  std::lock_guard lock(mutex_);
  if (index >= phases_.size()) return;
  done_[index] = std::min(1.0, done_[index] + amount);
  DrawLocked(false);
}

void Progress::Set(std::size_t index, double fraction) {
  std::lock_guard lock(mutex_);
  if (index >= phases_.size()) return;
  done_[index] = std::clamp(fraction, 0.0, 1.0);
  DrawLocked(false);
}

std::string Progress::PhaseTimes() const {
  std::lock_guard lock(mutex_);
  const double now = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string text;
  for (std::size_t i = 0; i < phases_.size(); ++i) {
    if (began_[i] < 0) continue;
    // A phase ends when the next begun phase after it began; the last begun phase runs until now.
    // A phase skipped by Begin has no start, so its time is counted in the phase before it.
    double end = now;
    for (std::size_t j = i + 1; j < phases_.size(); ++j)
      if (began_[j] >= 0) {
        end = began_[j];
        break;
      }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %.1fs", text.empty() ? "" : ", ", phases_[i].name.c_str(),
                  end - began_[i]);
    text += buf;
  }
  return text;
}

void Progress::Done() {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  std::fill(done_.begin(), done_.end(), 1.0);
  if (!phases_.empty()) current_ = phases_.size() - 1;
  DrawLocked(true);
  // Set only after the final draw, because DrawLocked returns at once when finished_ is set.
  finished_ = true;
  if (terminal_ && !phases_.empty()) *out_ << "\n" << std::flush;
}

void Progress::DrawLocked(bool force) {
  if (finished_ || phases_.empty()) return;
  const auto now = Clock::now();
  const double fraction = FractionLocked();
  // The step is compared only for plain output, so a new line is printed once per 5 percent
  // crossed.
  const int step = static_cast<int>(fraction * 20);  // 5 % steps
  if (terminal_) {
    if (!force && now - last_draw_ < std::chrono::milliseconds(200)) return;
  } else if (!force && step == last_step_) {
    return;
  }
  last_draw_ = now;
  last_step_ = step;

  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string left;
  if (fraction >= 1.0)
    left = "done in " + FormatDuration(elapsed);
  else if (fraction >= 0.005 && elapsed >= 0.5)
    left = "time left " + FormatDuration(elapsed * (1 - fraction) / fraction);
  else
    left = "time left estimating...";

  constexpr int kWidth = 20;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  char line[160];
  std::snprintf(line, sizeof line, "[%s] %3d%%  %-20s %s", bar.c_str(),
                static_cast<int>(fraction * 100), phases_[current_].name.c_str(), left.c_str());
  if (terminal_)
    *out_ << "\r" << line << "\x1b[K" << std::flush;
  else
    *out_ << line << "\n" << std::flush;
}

}  // namespace pl
