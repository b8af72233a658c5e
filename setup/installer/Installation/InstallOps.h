// What the installer makes, each thing recorded in the install manifest
// before it is made (InstallManifest.h): folders, copied files, desktop
// entries, registry keys and values.
//
// Files are copied to a temporary name in the target folder and renamed into
// place, keeping the source's permission bits (programs stay executable); a
// symbolic link is copied as a link with the same target. A copy that fails
// at any point leaves the target as it was and no temporary file behind.
//
// Every function returns false with the reason in *error (when given) and
// never throws. Threads: one thread at a time per manifest.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/Process.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace Installation {

// Creates folder and its missing parents with mode, recording each folder it
// creates.
bool MakeFolders(TInstallManifest& manifest, const std::string& folder, unsigned mode,
                 std::string* error = nullptr);

// Records folder and its missing parents, before another program (a
// registration) creates them.
void RecordMissingFolders(TInstallManifest& manifest, const std::string& folder);

// Copies source (a regular file, or a symbolic link whose target is one) to
// target, replacing what is there. The target's folder must exist.
bool CopyFileTo(TInstallManifest& manifest, const std::string& source, const std::string& target,
                std::string* error = nullptr);
// CopyFileTo for a program the uninstaller may run or take as the sign of an
// install folder: a regular file's digest is recorded before the copy, and
// the digests of what was there before go once it is in place.
bool CopyProgramTo(TInstallManifest& manifest, const std::string& source, const std::string& target,
                   std::string* error = nullptr);
// Puts text at target with mode, replacing what is there, the same way.
bool WriteFileTo(TInstallManifest& manifest, const std::string& target, std::string_view text,
                 unsigned mode, std::string* error = nullptr);

// Writes a desktop entry at path that starts command (platform/shell/DesktopEntry.h).
bool WriteLink(TInstallManifest& manifest, const std::string& path, std::string_view name,
               const std::vector<std::string>& command, unsigned mode,
               std::string* error = nullptr);

// Records the key and the keys above it that are missing, before another
// program (a registration) creates them.
void RecordMissingKeys(TInstallManifest& manifest, RegistryCalls::RootKey root,
                       std::string_view key);
// Creates the key and the keys above it that are missing, recording each one.
bool CreateRecordedKey(TInstallManifest& manifest, RegistryCalls::RootKey root,
                       std::string_view key);
// Writes the value (its key created when missing, recorded as above).
bool SetRecordedValue(TInstallManifest& manifest, RegistryCalls::RootKey root, std::string_view key,
                      RegistryCalls::TRegKind kind, std::string_view name,
                      const RegistryCalls::TRegVariant& value);

// Runs a registration tool with a time limit and waits for it: how it ended,
// and the first line of its output for a failure text.
struct TToolRun {
    platform::process::TRunResult Result;
    std::string FirstLine;
};
TToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds limit, const std::string& folder = {});

}  // namespace Installation
