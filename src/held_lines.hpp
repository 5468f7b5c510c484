// The lines of a run's maps, on standard output and standard error, in
// map order. A map's lines go out as they are told once every map before
// it has ended; until then they are held. A signal that ends the run
// writes first the held lines of the maps that ended or whose new file has
// the map's name, each of those with its report as it will read.
//
//   text::HeldLines lines;
//   std::size_t map = lines.begin_map();
//   lines.add(map, text::out(), text)          as the map's run tells
//   lines.replaced(map, text::out(), report)   its report, should a signal come
//   lines.ended(map, text::err(), message)     its last lines (perhaps none):
//                                              nothing more comes for it
#ifndef VANTREL_HELD_LINES_HPP
#define VANTREL_HELD_LINES_HPP

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "text_stream.hpp"

namespace text {

class HeldLines {
 public:
  HeldLines() = default;
  ~HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

  std::size_t begin_map();
  void add(std::size_t map, Stream& stream, const std::string& text);
  void replaced(std::size_t map, Stream& stream, const std::string& report);
  void ended(std::size_t map, Stream& stream, const std::string& last);

 private:
  struct Line {
    Stream* stream;
    std::string text;
  };
  struct Map {
    std::vector<Line> lines;
    std::size_t written = 0;
    bool ended = false;
    bool replaced = false;
    Line report{nullptr, ""};
    std::size_t on_signal = 0;  // its texts in signal_
  };

  Map& at(std::size_t map) { return maps_[map - first_]; }
  void changed(std::size_t map);
  void write_out();
  void put_on_signal(std::size_t map);

  std::deque<Map> maps_;
  std::size_t first_ = 0;  // the number of the map at the front
  // What a signal writes: the texts not yet written of the maps from the
  // front on, up to the first that neither ended nor was replaced.
  std::deque<host::Text> signal_;
  std::size_t next_ = 0;  // the first map whose texts are not in signal_
};

}  // namespace text

#endif
