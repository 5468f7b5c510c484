#include "held_lines.hpp"

namespace text {

HeldLines::~HeldLines() {
  host::process().write_on_signal(nullptr);
}

std::size_t HeldLines::begin_map() {
  maps_.emplace_back();
  return first_ + maps_.size() - 1;
}

void HeldLines::add(std::size_t map, Stream& stream, const std::string& text) {
  at(map).lines.push_back({&stream, text});
  changed(map);
}

void HeldLines::replaced(std::size_t map, Stream& stream, const std::string& report) {
  at(map).replaced = true;
  at(map).report = {&stream, report};
  changed(map);
}

void HeldLines::ended(std::size_t map, Stream& stream, const std::string& last) {
  if (!last.empty())
    at(map).lines.push_back({&stream, last});
  at(map).ended = true;
  changed(map);
}

// Only the front map's texts are ever taken off; a change to one behind it
// that a signal would already write puts them all on again.
void HeldLines::changed(std::size_t map) {
  host::SignalsHeld held;
  if (map < next_ && map != first_) {
    signal_.clear();
    for (Map& each : maps_)
      each.on_signal = 0;
    next_ = first_;
  }
  write_out();
  while (next_ < first_ + maps_.size() && (at(next_).ended || at(next_).replaced))
    put_on_signal(at(next_++), false);
  host::process().write_on_signal(&signal_);
}

// Standard error gets each message after all that went to standard
// output before it.
void HeldLines::write_out() {
  bool wrote = false;
  while (!maps_.empty()) {
    Map& front = maps_.front();
    if (front.written < front.lines.size()) {
      take_off_signal(front);
      for (; front.written < front.lines.size(); ++front.written) {
        const Line& line = front.lines[front.written];
        if (line.stream != &out())
          out().flush();
        line.stream->put_run(line.text.data(), line.text.size());
      }
      wrote = true;
      if (first_ < next_ && !front.ended)
        put_on_signal(front, true);
    }
    if (!front.ended)
      break;
    take_off_signal(front);
    maps_.pop_front();
    ++first_;
    if (next_ < first_)
      next_ = first_;
  }
  if (wrote)
    out().flush();
}

void HeldLines::take_off_signal(Map& map) {
  signal_.erase(signal_.begin(), signal_.begin() + static_cast<std::ptrdiff_t>(map.on_signal));
  map.on_signal = 0;
}

// A map's texts go on at the back, but the front map's, put on again
// once its lines went out, at the front.
void HeldLines::put_on_signal(Map& map, bool at_front) {
  std::vector<host::Text> texts;
  for (std::size_t i = map.written; i < map.lines.size(); ++i)
    texts.push_back(
        {map.lines[i].stream->handle(), map.lines[i].stream->as_written(map.lines[i].text)});
  if (!map.ended && map.replaced)
    texts.push_back({map.report.stream->handle(), map.report.stream->as_written(map.report.text)});
  signal_.insert(at_front ? signal_.begin() : signal_.end(), texts.begin(), texts.end());
  map.on_signal = texts.size();
}

}  // namespace text
