// The thin operating-system layer: module handles and paths, library loading,
// the user's language tag, threads, events, locks, sleeping, the processor
// count and aligned virtual-memory blocks. Nothing outside platform/ includes
// an operating-system header; everything else goes through this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// ---- modules -------------------------------------------------------------

// Paths are the platform's native strings: wide characters on Windows.
#if defined(_WIN32)
using PathChar = wchar_t;
#define PLATFORM_TEXT(s) L##s
#else
using PathChar = char;
#define PLATFORM_TEXT(s) s
#endif
using Path = std::basic_string<PathChar>;

using ModuleHandle = void*;

// Longest path the module services handle, terminator included.
constexpr std::size_t kMaxPath = 260;

// A handle of the module (library) this code is linked into; non-null and
// stable for the module's lifetime.
ModuleHandle selfModule();

// Full path of the module this code is linked into; empty on failure.
Path selfModulePath();

// The extension resource libraries carry (".DLL" on Windows, ".so" elsewhere).
const PathChar* resourceLibrarySuffix();

// The user's abbreviated language name (three letters such as "ENU"); empty
// when the user's language is unknown or the C/POSIX locale.
Path userLanguageTag();

bool fileExists(const Path& path);

// Full path of the running executable; empty on failure.
Path executablePath();

// Conversions between UTF-8 text and native paths.
Path toPath(const std::string& utf8);
std::string fromPath(const Path& path);

// The last loader error as text (for messages of hosts).
std::string lastLoadError();

// Loads a library; null on failure.
ModuleHandle loadLibrary(const Path& path);
void unloadLibrary(ModuleHandle module);

// Address of an exported function; null when absent or when module is null.
void* findSymbol(ModuleHandle module, const char* name);

// ---- threads, events, locks ---------------------------------------------

constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

using ThreadRoutine = std::uint32_t (*)(void* argument);
struct Thread;
struct Event;

// Creates a thread that does not run until resumeThread; null on failure.
Thread* createSuspendedThread(ThreadRoutine routine, void* argument, std::uint32_t* threadId);
void resumeThread(Thread* thread);
// A Windows-style priority value (0 normal, -2..2, 15/-15 extremes).
void setThreadPriority(Thread* thread, int priority);
// Waits for the thread to end; false when the time limit passed first.
bool waitThread(Thread* thread, std::uint32_t milliseconds);
// Releases the handle of a thread that has ended (waitThread returned true).
void closeThread(Thread* thread);

// Auto-reset event, initially not signalled; null on failure.
Event* createEvent();
void signalEvent(Event* event);
// True when signalled (the signal is consumed), false on timeout.
bool waitEvent(Event* event, std::uint32_t milliseconds);
void closeEvent(Event* event);

// A critical section: not copyable, not recursive across threads.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock();
    void unlock();

private:
    alignas(16) unsigned char m_storage[64];
};

class LockGuard {
public:
    explicit LockGuard(Lock& lock) : m_lock(lock) { m_lock.lock(); }
    ~LockGuard() { m_lock.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& m_lock;
};

void sleepMilliseconds(std::uint32_t milliseconds);
std::uint32_t processorCount();

// ---- virtual memory -------------------------------------------------------

// Committed, zero-filled pages; null on failure. Release with the same size.
void* allocateVirtual(std::size_t bytes);
void releaseVirtual(void* block, std::size_t bytes);

} // namespace platform
