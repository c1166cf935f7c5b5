// Reading the player's own text files (profile, language libraries) with limits: a whole file read
// only when it is a regular file of bounded size, and a line reader whose failure is sticky, so a
// parser checks once at the end instead of after every line.
#ifndef ORV_BOUNDED_TEXT_H
#define ORV_BOUNDED_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

enum class FileRead { ok, missing, notRegular, tooLarge, error };

// Reads the whole of `path` into `out` when it is a regular file of at most `limit` bytes. A FIFO or a
// device is refused without blocking on it.
FileRead readWholeFile(const std::string& path, size_t limit, std::string& out);

class LineReader {
  public:
    LineReader(std::string_view text, size_t maxLineBytes) : text(text), maxLine(maxLineBytes) {}

    // The next line without its end ("\n" or "\r\n"); false at the end of the text or once failed. A
    // line longer than the limit, or one holding a zero byte, fails the reader.
    bool next(std::string_view& line);
    bool failed() const { return isFailed; }
    void fail() { isFailed = true; }
    // 1-based number of the line last returned.
    size_t lineNumber() const { return number; }

  private:
    std::string_view text;
    size_t maxLine;
    size_t pos = 0;
    size_t number = 0;
    bool isFailed = false;
};

#endif
