/*
 * Each call changes one map's record and then runs changed(), which writes what may go out and
 * brings signal_ up to date. Output moves from the front of maps_: a front map that has ended is
 * written and dropped, and the next takes its place. signal_ keeps the unwritten texts in map
 * order, with on_signal telling how many belong to each map.
 */
#include "held_lines.hpp"

namespace text {

HeldLines::~HeldLines() {
  // The host was given a pointer to signal_, which goes with this object.
  host::process().write_on_signal(nullptr);
}

std::size_t HeldLines::begin_map() {
  maps_.emplace_back();
  // Numbers stay valid as maps leave the front: with first_ 2 and three maps held, the newest is
  // 4.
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

void HeldLines::changed(std::size_t map) {
  host::SignalsHeld held;
  write_out();
  // A map that write_out() dropped is now below first_, and at() must not be asked for it.
  if (map >= first_ && map < next_)
    put_on_signal(map);
  while (next_ < first_ + maps_.size() && (at(next_).ended || at(next_).replaced))
    put_on_signal(next_++);
  host::process().write_on_signal(&signal_);
}

// Standard error gets each message after all that went to standard
// output before it.
void HeldLines::write_out() {
  bool wrote = false;
  while (!maps_.empty()) {
    Map& front = maps_.front();
    bool writes = front.written < front.lines.size();
    for (; front.written < front.lines.size(); ++front.written) {
      const Line& line = front.lines[front.written];
      if (line.stream != &out())
        out().flush();
      line.stream->put_run(line.text.data(), line.text.size());
    }
    wrote = wrote || writes;
    // Texts just written must leave signal_, or a signal would write them again. For an ended map
    // this brings on_signal to 0 before the map is dropped.
    if ((writes || front.ended) && first_ < next_)
      put_on_signal(first_);
    if (!front.ended)
      break;
    maps_.pop_front();
    ++first_;
    // A map may end and go without ever entering signal_: first_ moves from 0 to 1, and next_ must
    // follow.
    if (next_ < first_)
      next_ = first_;
  }
  if (wrote)
    out().flush();
}

// The map's texts not yet written, in place of those it had in signal_.
void HeldLines::put_on_signal(std::size_t number) {
  Map& map = at(number);
  std::size_t offset = 0;
  for (std::size_t i = first_; i < number; ++i)
    offset += at(i).on_signal;
  auto place = signal_.begin() + static_cast<std::ptrdiff_t>(offset);
  place = signal_.erase(place, place + static_cast<std::ptrdiff_t>(map.on_signal));
  std::vector<host::Text> texts;
  for (std::size_t i = map.written; i < map.lines.size(); ++i)
    texts.push_back(
        {map.lines[i].stream->handle(), map.lines[i].stream->as_written(map.lines[i].text)});
  // The report stands in only until the map has ended.
  if (!map.ended && map.replaced)
    texts.push_back({map.report.stream->handle(), map.report.stream->as_written(map.report.text)});
  signal_.insert(place, texts.begin(), texts.end());
  map.on_signal = texts.size();
}

}  // namespace text
