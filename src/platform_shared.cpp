// The pieces that the platform backends share: the temporary files' names,
// the look at a file under an output name, the plain buffered copy and the
// Windows device names.
#include "platform_shared.h"

#include "UTypes.h"

#include <cstdio>
#include <memory>
#include <new>

bool NextTempName(char (&name)[TempNameSize], unsigned long processId, const char* kind) {
    static unsigned serial = 0;
    const int length =
        snprintf(name, sizeof name, ".Brovask-%lu-%s%u.tmp", processId, kind, serial++);
    return length >= 0 && static_cast<size_t>(length) < sizeof name;
}

bool BeginsWithPackageSignature(TOsFile file) {
    uint8_t head[4];
    if (ReadOsFileAt(file, 0, head, sizeof head) != sizeof head)
        return false;
    const uint32_t signature =
        static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
        static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    return IsPackageSignature(signature);
}

TDataCopy CopyThroughBuffer(TOsFile source, uint64_t offset, size_t count, TOsFile target) {
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[count]);
    if (!data)
        return TDataCopy::NoMemory;
    if (ReadOsFileAt(source, offset, data.get(), count) != count)
        return TDataCopy::ReadFailed;
    if (WriteOsFile(target, data.get(), count) != count)
        return TDataCopy::WriteFailed;
    return TDataCopy::Done;
}

namespace {

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool IsDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = UpperAscii(c);
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : plain)
        if (base == device)
            return true;
    if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    const auto digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool ConsoleWindowIsOwn(unsigned long attachedProcesses, bool inputIsConsole,
                        bool outputIsConsole) {
    return attachedProcesses == 1 && inputIsConsole && outputIsConsole;
}
