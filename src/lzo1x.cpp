// The LZO1X decoder. A stream is a sequence of instructions, each a literal
// run (bytes copied from the input) or a match (bytes copied from earlier
// output, at a distance), and ends with the end marker 11 00 00. Which
// instruction a byte below 16 stands for depends on how many literals the
// instruction before it copied (its "state"):
//
//   first byte 18..255   a run of (byte - 17) literals; the state is that
//                        count, or 4 for four or more
//   0000LLLL, state 0    a run of L + 3 literals (L = 0: a long length)
//   0000DDSS, state 1-3  a 2-byte match, distance (next byte << 2) + D + 1
//   0000DDSS, state 4    a 3-byte match, distance (next byte << 2) + D + 2049
//   1LLDDDSS (64..255)   a match of (byte >> 5) + 1 bytes,
//                        distance (next byte << 3) + D + 1
//   001LLLLL (32..63)    a match of L + 2 bytes (L = 0: a long length), then
//                        a 16-bit little-endian word: distance (word >> 2) + 1
//   0001HLLL (16..31)    a match of L + 2 bytes (L = 0: a long length), then
//                        a word: distance 16384 + (H << 14) + (word >> 2);
//                        distance 16384 exactly (H and the word's distance
//                        bits 0) is the end marker
//
// A long length is a run of zero bytes, each worth 255, ended by a non-zero
// byte that adds itself, plus 15, 31 or 7 by the instruction. SS, the low
// two bits of a match's last byte, count the literals (0 to 3) that follow
// the match and become the next state.
//
// Every count is checked against the bytes left in the input and the room
// left in the output before it is used, so no stream, however built, makes
// the decoder read or write outside its buffers; every instruction consumes
// at least one input byte, and a long length is given up once it passes the
// output's room, so the time is in proportion to the bytes read and written.
//
// Checked against the blocks of DM-FirstMap_2_LOC_int.upk and
// FemaleVoice1_SouthAfrican_SF.upk, whose every block decodes to its stated
// size and ends with its end marker at its stated compressed size.
#include "lzo1x.h"

#include <cstring>

namespace {

size_t Distance(const uint8_t* from, const uint8_t* to) {
    return static_cast<size_t>(to - from);
}

// Reads the extension of a length whose bits in the instruction are zero:
// 255 for each zero byte, then the first non-zero byte's value. False when
// the input ends first, or when the length passes `limit` (the output's
// room), so that a run of zeros costs no more than the bytes it could make.
bool ReadLongLength(const uint8_t*& ip, const uint8_t* ipEnd, size_t limit, size_t& length) {
    size_t zeros = 0;
    for (;;) {
        if (ip == ipEnd)
            return false;
        const uint8_t byte = *ip++;
        if (byte != 0) {
            length = zeros + byte;
            return true;
        }
        zeros += 255;
        if (zeros > limit)
            return false;
    }
}

// Copies `count` (at least 1) literal bytes from the input to the output;
// false when the input does not hold them or the output has no room. Where
// both buffers hold 16 bytes beyond the run, the copy goes in steps of 16,
// which may copy a few bytes past the run's end: they lie inside both
// buffers, and the output's are written over by what comes next.
inline bool CopyLiterals(const uint8_t*& ip, const uint8_t* ipEnd, uint8_t*& op,
                         const uint8_t* opEnd, size_t count) {
    const size_t inLeft = Distance(ip, ipEnd);
    const size_t outLeft = Distance(op, opEnd);
    if (count > inLeft || count > outLeft)
        return false;
    if (inLeft - count >= 16 && outLeft - count >= 16) {
        const uint8_t* source = ip;
        uint8_t* target = op;
        const uint8_t* const end = op + count;
        do {
            std::memcpy(target, source, 16);
            target += 16;
            source += 16;
        } while (target < end);
    } else {
        std::memcpy(op, ip, count);
    }
    ip += count;
    op += count;
    return true;
}

// Copies `count` bytes in steps of `step` (8 or 16) from `source` to
// `target`, which is `step` bytes or more ahead of it, so that every step
// reads only bytes already in place. The last step may write up to
// `step` - 1 bytes past `count`: the caller has room for them.
template <size_t step> inline void CopySteps(uint8_t* target, const uint8_t* source, size_t count) {
    const uint8_t* const end = target + count;
    do {
        std::memcpy(target, source, step);
        target += step;
        source += step;
    } while (target < end);
}

// Copies a match of `length` (at least 2) bytes from `distance` bytes back;
// false when that reaches before the output's start or past its room.
//
// A match longer than its distance repeats its first `distance` bytes, and
// copying it in wide steps from `distance` back reads bytes that the steps
// just before wrote, which the processor serves slowly (a load that spans
// two recent stores waits for them). So a short match (up to 64 bytes, the
// most common) goes in steps of 16 or 8 where the distance allows, or, for
// a distance below 16 and 16 bytes or more, as a 16-byte copy of the
// repeated bytes stored again and again without reading the output; a long
// match that overlaps itself doubles what is in place with each copy, and
// one that does not is one copy. Short matches at distances below 8, and
// those without room for a step past their end, go byte by byte.
inline bool CopyMatch(uint8_t*& op, const uint8_t* out, const uint8_t* opEnd, size_t distance,
                      size_t length) {
    if (distance > Distance(out, op) || length > Distance(op, opEnd))
        return false;
    const uint8_t* const source = op - distance;
    uint8_t* const target = op;
    const size_t slack = Distance(target + length, opEnd);
    op += length;
    if (distance == 1) {
        std::memset(target, *source, length);
    } else if (length <= 64 && distance >= 16 && slack >= 16) {
        CopySteps<16>(target, source, length);
    } else if (length < 16 && distance >= 8 && slack >= 8) {
        CopySteps<8>(target, source, length);
    } else if (length <= 64 && length >= 16 && distance < 16 && slack >= 16) {
        // The repeated bytes fill 16; each store advances by the whole
        // periods among them, so that the next store starts a period.
        uint8_t pattern[16] = {};
        for (size_t i = 0; i < 16; ++i)
            pattern[i] = i < distance ? source[i] : pattern[i - distance];
        const size_t step = 16 / distance * distance;
        uint8_t* at = target;
        do {
            std::memcpy(at, pattern, 16);
            at += step;
        } while (at < op);
    } else if (length > 64 && length <= distance) {
        std::memcpy(target, source, length);
    } else if (length > 64) {
        // The first `distance` bytes come from before the match; each copy
        // after them repeats what is in place, a whole number of periods.
        std::memcpy(target, source, distance);
        size_t done = distance;
        while (done < length) {
            const size_t count = done < length - done ? done : length - done;
            std::memcpy(target + done, target, count);
            done += count;
        }
    } else {
        for (size_t i = 0; i < length; ++i)
            target[i] = source[i];
    }
    return true;
}

} // namespace

TLzoResult DecompressLzo1x(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity,
                           size_t& produced) {
    const uint8_t* ip = in;
    const uint8_t* const ipEnd = in + inSize;
    uint8_t* op = out;
    const uint8_t* const opEnd = out + outCapacity;
    TLzoResult result = TLzoResult::Corrupt;

    // The literals the last instruction copied: 0, 1 to 3, or 4 for four or
    // more. A first byte above 17 is a literal run of its own.
    size_t state = 0;
    bool fine = true;
    if (inSize > 0 && *ip > 17) {
        const size_t count = size_t{*ip++} - 17;
        fine = CopyLiterals(ip, ipEnd, op, opEnd, count);
        state = count < 4 ? count : 4;
    }

    while (fine && ip != ipEnd) {
        const size_t code = *ip++;
        size_t distance = 0;
        size_t length = 0;
        size_t trailing = 0;
        if (code < 16) {
            if (state == 0) {
                size_t count = code;
                if (count == 0) {
                    if (!ReadLongLength(ip, ipEnd, Distance(op, opEnd), count))
                        break;
                    count += 15;
                }
                if (!CopyLiterals(ip, ipEnd, op, opEnd, count + 3))
                    break;
                state = 4;
                continue;
            }
            if (ip == ipEnd)
                break;
            distance = (code >> 2) + (size_t{*ip++} << 2) + 1;
            length = 2;
            if (state == 4) {
                distance += 2048;
                length = 3;
            }
            trailing = code & 3;
        } else if (code >= 64) {
            if (ip == ipEnd)
                break;
            distance = ((code >> 2) & 7) + (size_t{*ip++} << 3) + 1;
            length = (code >> 5) + 1;
            trailing = code & 3;
        } else {
            const size_t lengthBits = code >= 32 ? 31 : 7;
            length = code & lengthBits;
            if (length == 0) {
                if (!ReadLongLength(ip, ipEnd, Distance(op, opEnd), length))
                    break;
                length += lengthBits;
            }
            length += 2;
            if (Distance(ip, ipEnd) < 2)
                break;
            const size_t word = size_t{ip[0]} | size_t{ip[1]} << 8;
            ip += 2;
            trailing = word & 3;
            if (code >= 32) {
                distance = (word >> 2) + 1;
            } else {
                distance = ((code & 8) << 11) + (word >> 2);
                if (distance == 0) {
                    // The end marker, which is exactly 11 00 00 and the
                    // stream's last bytes.
                    if (code == 0x11 && word == 0 && ip == ipEnd)
                        result = TLzoResult::Done;
                    break;
                }
                distance += 16384;
            }
        }
        if (!CopyMatch(op, out, opEnd, distance, length))
            break;
        if (trailing != 0)
            fine = CopyLiterals(ip, ipEnd, op, opEnd, trailing);
        state = trailing;
    }
    produced = Distance(out, op);
    return result;
}
