// What every platform backend does alike, written once (platform_shared.cpp).
// Each backend supplies only its own side of these pieces: how it opens a
// file, and its process id; the rest is the same everywhere. This header is
// for the backends alone; nothing above platform.h includes it.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Room for the longest temporary name with its terminating zero. The
// backends also size the copy that a signal handler keeps of it by this.
constexpr size_t TempNameSize = 64;

// Makes the name of the next temporary file: ".Brovask-<process id>-
// <kind><serial>.tmp", where `kind` keeps two kinds of temporary name from
// ever meeting ("" for a file written under its temporary name, "u" for an
// unnamed file linked in under one for an instant) and the serial counts up
// over the whole run. False if the name would not fit; a cut one would be
// a different name.
bool NextTempName(char (&name)[TempNameSize], unsigned long processId, const char* kind);

// Whether the open file begins with a package signature (C1 83 2A 9E, or
// C2 83 2A 9E): a file under an output name that does is another package,
// never replaced.
bool BeginsWithPackageSignature(TOsFile file);

// Copies `count` bytes of `source`, from its absolute `offset`, to `target`
// through one buffer of exactly that size: one read and one write. The
// outcomes are those of CopyPackageData.
TDataCopy CopyThroughBuffer(TOsFile source, uint64_t offset, size_t count, TOsFile target);

// Whether Windows takes `name` for a device: its part before the first full
// stop, less trailing blanks, is a reserved device name, in any case and in
// any folder ("nul.it" and "Con .s3m" open the device, not a file). The
// digit of COM and LPT may also be a superscript 1, 2 or 3 (the bytes B9,
// B2 and B3 of code page 1252), which newer Windows takes for devices too.
// The Windows program never opens or writes such a name, and the page
// refuses it, since a download may land on Windows.
bool IsDeviceName(const std::string& name);

// Whether the program has a console window of its own that closes when it
// ends, and both its input and its output are that console, from three
// facts the Windows backend asks the system for: how many processes are
// attached to the console (1: only this one, so Windows made the window for
// it; a shell or any other caller counts too, and 0 is no console at all),
// and whether standard input and standard output are console handles. Only
// then is a wait for Enter both needed and answerable.
bool ConsoleWindowIsOwn(unsigned long attachedProcesses, bool inputIsConsole, bool outputIsConsole);

// What tells one file from another on its file system, whatever its names:
// the device and inode number on POSIX, the volume serial number and file
// index on Windows (which take names that differ only in case for one
// file).
struct TFileIdentity {
    uint64_t Volume = 0;
    uint64_t Index = 0;
};

// Whether the run counts the outputs that replace its own files
// (CountOutputsReplacedByRun); the backends learn the files' identities
// only then.
bool CountingReplacedOutputs();

// Notes that a commit put the file `placed` in place of an output name.
// `replaced`, when not null, is the regular file that stood under the name
// until then: when it is a file that this run put in place earlier, the run
// counts one output replaced by a later one (OutputsReplacedByRun), and it
// leaves the run's files. `placed` joins them.
void NoteCommittedOutput(const TFileIdentity* replaced, const TFileIdentity& placed);

// Counts one output of this run replaced by a later one, for a backend that
// knows its outputs by name (the web page's).
void CountReplacedOutput();
