#include "package_file.h"

#include "compressed_package.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Makes a buffer of `size` bytes that starts with the `keep` bytes at the
// current position. Its bytes are zeroed when it is made, so that reading
// past what the file gave never meets memory that was never written.
bool MakeBuffer(TPackageFile& file, size_t size, size_t keep) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]());
    if (!buffer) {
        file.NoMemory = true;
        file.Failed = true;
        return false;
    }
    if (keep > 0)
        memcpy(buffer.get(), AheadBytes(file), keep);
    file.Buffer = std::move(buffer);
    file.BufferSize = size;
    return true;
}

// Reads the package's bytes from `offset`: the file's own, or those of the
// decompressed package.
size_t ReadRange(TPackageFile& file, uint64_t offset, uint8_t* out, size_t count) {
    if (file.Compressed)
        return ReadCompressedRange(file, offset, out, count);
    return ReadOsFileAt(file.Handle, offset, out, count);
}

} // namespace

// The part of ReadAhead that reads: the unread bytes are moved to the front
// of the buffer, which grows first when `count` needs it, and the rest is
// filled from the file. It fills a whole buffer, or only what
// SeekPackageBeforeBlock announced, and never reads past the size the file
// had when it was opened: a request past the end would come back short and
// make the system read once more only to learn that the file has ended.
size_t RefillPackageBuffer(TPackageFile& file, size_t count) {
    size_t have = Buffered(file);
    size_t target = std::max(count, file.NextRefill > 0 ? file.NextRefill : PackageBufferSize);
    file.NextRefill = 0;
    uint64_t left = BytesLeft(file);
    if (left < target)
        target = static_cast<size_t>(left);
    // When the file has nothing more to give and the buffer has room for
    // `count` bytes here, the bytes stay where they are: a table read later
    // may lie just before them.
    if (have > 0 && target <= have &&
        file.BufferSize - static_cast<size_t>(file.Position - file.BufferStart) >= count)
        return have;
    size_t size = std::max(target, PackageBufferSize);
    if (size > file.BufferSize) {
        if (!MakeBuffer(file, size, have))
            return 0;
    } else if (have > 0 && file.Position != file.BufferStart) {
        memmove(file.Buffer.get(), AheadBytes(file), have);
    }
    file.BufferStart = file.Position;
    file.BufferFill = have;
    if (target > have)
        file.BufferFill +=
            ReadRange(file, file.Position + have, file.Buffer.get() + have, target - have);
    return file.BufferFill;
}

namespace {

// Of `have` bytes ahead in the buffer, those the reads may take: the buffer
// may hold bytes past the object bound, read before it was set.
size_t WithinBound(const TPackageFile& file, size_t have) {
    uint64_t left = BytesLeft(file);
    return have < left ? have : static_cast<size_t>(left);
}

} // namespace

bool OpenPackage(TPackageFile& file, const std::string& path) {
    file = TPackageFile{};
    file.Handle = OpenForReading(path, file.Size);
    return file.Handle != InvalidOsFile;
}

void ClosePackage(TPackageFile& file) {
    if (file.Handle != InvalidOsFile)
        CloseOsFile(file.Handle);
    file = TPackageFile{};
}

void SeekPackage(TPackageFile& file, uint64_t offset) {
    file.Position = offset;
    file.NextRefill = 0;
    file.End = UINT64_MAX;
}

void SeekPackageBeforeBlock(TPackageFile& file, uint64_t offset, size_t leading) {
    file.Position = offset;
    file.End = UINT64_MAX;
    // Bytes the buffer holds already cost nothing; only a refill is cut short.
    file.NextRefill = Buffered(file) > 0 ? 0 : leading;
}

uint64_t BytesLeft(const TPackageFile& file) {
    uint64_t end = std::min(file.Size, file.End);
    return end > file.Position ? end - file.Position : 0;
}


size_t ReadPackageBytes(TPackageFile& file, void* buffer, size_t count) {
    auto out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t have = WithinBound(file, ReadAhead(file, std::min(count - done, PackageBufferSize)));
        if (have == 0)
            break;
        size_t take = std::min(have, count - done);
        memcpy(out + done, AheadBytes(file), take);
        file.Position += take;
        done += take;
    }
    if (done < count)
        file.Failed = true;
    return done;
}

void SkipPackageBytes(TPackageFile& file, uint64_t count) {
    if (file.Failed)
        return;
    if (count > BytesLeft(file))
        file.Failed = true;
    else
        file.Position += count;
}

int32_t ReadCompactIndex(TPackageFile& file) {
    size_t have = WithinBound(file, ReadAhead(file, MaxCompactIndexSize));
    if (have == 0) {
        Short(file);
        return 0;
    }
    const uint8_t* start = AheadBytes(file);
    const uint8_t* at = start;
    int32_t value = DecodeCompactIndex(at);
    size_t used = static_cast<size_t>(at - start);
    if (used > have)
        Short(file);
    else
        file.Position += used;
    return value;
}

TDataCopy CopyPackageBytes(TPackageFile& file, TDataView& view, size_t count, TOsFile target) {
    if (!file.Compressed)
        return CopyPackageData(file.Handle, file.Size, view, file.Position, count, target);
    // Each piece is written from where its bytes already lie: the cursor's
    // buffer for those it holds (an object's leading bytes, read with the
    // fields before them), the decompressed block in the cache for the
    // rest. So the object's bytes are copied only by the writes, and no
    // buffer of the object is made.
    if (file.Failed)
        return file.NoMemory ? TDataCopy::NoMemory : TDataCopy::ReadFailed;
    while (count > 0) {
        const uint8_t* bytes = nullptr;
        size_t have = Buffered(file);
        if (have > 0)
            bytes = AheadBytes(file);
        else
            have = CompressedBytesAt(file, file.Position, bytes);
        if (have == 0) {
            file.Failed = true;
            return file.NoMemory ? TDataCopy::NoMemory : TDataCopy::ReadFailed;
        }
        const size_t take = std::min(have, count);
        if (WriteOsFile(target, bytes, take) != take)
            return TDataCopy::WriteFailed;
        file.Position += take;
        count -= take;
    }
    return TDataCopy::Done;
}
