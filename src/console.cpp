/*
 * Gathers console text in a 64 KiB static buffer. ConsoleFlush writes it out only when standard
 * output is a terminal, which is asked once and then remembered. ConsoleWriteOut always writes it
 * out. After one failed write, Gone stays set and every later write is dropped.
 */
#include "console.h"

#include "platform.h"

#include <cstring>

namespace {

constexpr size_t BufferSize = size_t{64} * 1024;
char Buffer[BufferSize];
size_t Filled = 0;
int Terminal = -1; // unknown until first asked
bool Gone = false; // a write failed; the report is dropped from then on

void Write(const char* text, size_t length) {
    if (!Gone && !WriteStandardOutput(text, length))
        Gone = true;
}

void WriteOut() {
    if (Filled > 0)
        Write(Buffer, Filled);
    Filled = 0;
}

void Append(const char* text, size_t length) {
    // Text that would overflow pushes out what is buffered first; text larger than the whole
    // buffer then goes out directly, unbuffered.
    if (Filled + length > BufferSize) {
        WriteOut();
        if (length > BufferSize) {
            Write(text, length);
            return;
        }
    }
    memcpy(Buffer + Filled, text, length);
    Filled += length;
}

} // namespace

void ConsoleText(const std::string& text) {
    Append(text.data(), text.size());
}

void ConsoleNumber(uint64_t value) {
    char digits[24];
    size_t at = sizeof digits;
    // Digits fill from the end. The do-while gives "0" for zero, and 24 bytes hold UINT64_MAX's 20
    // digits.
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Append(digits + at, sizeof digits - at);
}

void ConsoleEndLine() {
    Append("\r\n", 2);
    ConsoleFlush();
}

void ConsoleFlush() {
    if (Terminal < 0)
        Terminal = StandardOutputIsTerminal() ? 1 : 0;
    if (Terminal == 1)
        WriteOut();
}

void ConsoleLine(const std::string& text) {
    ConsoleText(text);
    ConsoleEndLine();
}

void ConsoleWriteOut() {
    WriteOut();
}
