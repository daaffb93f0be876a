// Shows a TextScreen on an xterm-like terminal, on its main screen.
//
// Keeps a shadow of what the terminal shows and sends only the cells that
// differ from it: a cursor move at the start of each changed run (a gap of
// up to three unchanged cells is drawn over instead, which is shorter), a
// colour change only where the attribute changes, all of one frame in one
// write.
// The first frame pushes what the terminal showed before up into its
// scrollback (with line feeds at the bottom row) instead of erasing it.
// Autowrap is off while a frame draws cells and on again at its end, so
// that between frames the terminal is fit for any other writer; the cursor
// shows only where the grid's cursor shape does. Only the part of the grid
// that fits in the terminal is drawn.
// When the terminal's size changes, or after Invalidate, the next frame
// clears the whole terminal and draws every cell afresh: a terminal that
// was resized or given to another program may show anything outside the
// grid as well as in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/text_screen.h"

namespace veskaro {

class TerminalRenderer {
 public:
  // Gives the terminal back after drawing: colours reset, autowrap on,
  // cursor shown. For Terminal::SetRestoreSequence.
  static constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?7h\x1b[?25h";

  // Draws on `fd`; `utf8` chooses UTF-8 glyphs over ASCII stand-ins.
  TerminalRenderer(int fd, bool utf8) : fd_(fd), utf8_(utf8) {}

  // Makes the terminal (of the given size) show `screen` and its cursor:
  // one write, or none when nothing differs. A terminal that refuses a
  // write (hung up, say) is not drawn on again. Should memory run out
  // while the frame is made (std::bad_alloc), nothing is written and the
  // next frame draws everything afresh.
  void Render(const TextScreen& screen, int terminal_rows, int terminal_columns);
  // Nothing of what the terminal shows is known any more: the next Render
  // clears it and draws the whole screen.
  void Invalidate() { afresh_ = true; }
  // Rings the terminal's bell with the next frame.
  void Bell() { ++pending_bells_; }

  // Whether the first frame has been written.
  bool started() const { return started_; }
  // Bytes written to the terminal so far.
  std::uint64_t bytes_written() const { return bytes_written_; }

  // The cursor is hidden while the shape's first scan line has bit 5 set,
  // as on the PC's video adapter.
  static bool CursorHidden(CursorShape shape) { return (shape.first & 0x20) != 0; }
  // The colour sequence for a PC attribute: 07h is the terminal's default
  // colours, every other attribute its sixteen-colour foreground and
  // background.
  static std::string AttributeSequence(std::uint8_t attribute);

 private:
  void Start(int terminal_rows);
  void Clear(int rows, int columns);
  void Draw(const TextScreen& screen, int terminal_rows, int terminal_columns);
  void MoveTo(int row, int column);
  void SkipTo(const TextScreen& screen, int row, int column);
  void AppendGlyph(std::uint8_t character);
  void SetVisible(bool visible);
  void Send();

  int fd_;
  bool utf8_;
  bool started_ = false;
  bool broken_ = false;
  bool afresh_ = false;
  // What the terminal shows, character | attribute << 8.
  std::vector<std::int32_t> shadow_;
  int shadow_rows_ = 0;
  int shadow_columns_ = 0;
  int terminal_rows_ = 0;
  int terminal_columns_ = 0;
  int at_row_ = -1;       // the terminal's cursor, -1 when not known
  int at_column_ = -1;
  int attribute_ = -1;    // the terminal's current colours, -1 when not known
  int visible_ = -1;      // whether the terminal's cursor shows, -1 when not known
  int pending_bells_ = 0;
  std::string frame_;
  std::uint64_t bytes_written_ = 0;
};

}  // namespace veskaro
