#pragma once

// Paths that the tests open, of this checkout and this build. The build writes them into a source
// file of its own (tests/CMakeLists.txt), so no other file of the tests names where they lie.
namespace test_paths {
extern const char* const TEST_DATA_DIR;
extern const char* const TEST_SUPPORT_DIR;
extern const char* const SOURCE_DIR;
// The program, and the program built without a platform backend.
extern const char* const PROGRAM;
extern const char* const UNSUPPORTED_PROGRAM;
// Empty where the build has none (Windows): the resolver that stalls, the probe of the RDP tests,
// the second writer of the credential vault.
extern const char* const STALLED_LOOKUP;
extern const char* const DESKTOP_PROBE;
extern const char* const VAULT_WRITER;
// Empty where the build has none (Windows): the program that pings with the backend's choice.
extern const char* const PING_PROBE;
}  // namespace test_paths

#define KESTRUNE_TEST_DATA_DIR (test_paths::TEST_DATA_DIR)
#define KESTRUNE_TEST_SUPPORT_DIR (test_paths::TEST_SUPPORT_DIR)
#define KESTRUNE_SOURCE_DIR (test_paths::SOURCE_DIR)
#define KESTRUNE_PROGRAM (test_paths::PROGRAM)
#define KESTRUNE_UNSUPPORTED_PROGRAM (test_paths::UNSUPPORTED_PROGRAM)
#define KESTRUNE_STALLED_LOOKUP (test_paths::STALLED_LOOKUP)
#define KESTRUNE_DESKTOP_PROBE (test_paths::DESKTOP_PROBE)
#define KESTRUNE_VAULT_WRITER (test_paths::VAULT_WRITER)
#define KESTRUNE_PING_PROBE (test_paths::PING_PROBE)
