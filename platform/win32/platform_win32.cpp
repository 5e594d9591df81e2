// Win32 implementation of the platform layer, on the system's own services:
// module file names, file attributes, LoadLibrary / GetProcAddress, the
// user's abbreviated language name, threads, auto-reset events, critical
// sections and VirtualAlloc.
#include "platform/platform.h"

#include <new>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

namespace {
HMODULE g_entryHandle = nullptr; // recorded by the library entry point

// Finds the module that contains this code. The handle stored by DllMain is used first; C++ static
// initialisers run before DllMain, so for a call made from one of them the address lookup stands
// in.
HMODULE ownModule()
{
    if (g_entryHandle)
        return g_entryHandle;
    HMODULE module = nullptr;
    // The address of a function in this module is enough to identify it. The lookup leaves the
    // reference count unchanged, so callers must not free the handle.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ownModule), &module);
    return module;
}
} // namespace

ModuleHandle selfModule() { return ownModule(); }

Path selfModulePath()
{
    wchar_t buffer[kMaxPath];
    DWORD length = GetModuleFileNameW(ownModule(), buffer, static_cast<DWORD>(kMaxPath));
    // Zero means failure, and a length equal to the buffer size means the path was cut off. A path
    // that fits is shorter, since its terminator is not counted.
    if (length == 0 || length >= kMaxPath)
        return Path();
    return Path(buffer, length);
}

const PathChar* resourceLibrarySuffix() { return L".DLL"; }

Path userLanguageTag()
{
    wchar_t buffer[8] = {0};
    int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, buffer, 8);
    // The returned length includes the terminator: "ENU" gives 4, and 1 is an empty name.
    if (length <= 1)
        return Path();
    return Path(buffer);
}

bool fileExists(const Path& path)
{
    // Only the attribute lookup has to succeed, so a directory counts as existing too.
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Path executablePath()
{
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    if (length == 0 || length >= 32768)
        return Path();
    return Path(buffer, length);
}

Path toPath(const std::string& utf8)
{
    if (utf8.empty())
        return Path();
    // The first call only measures. Since the byte count is passed explicitly, no terminator is
    // counted and embedded zeros survive: the two UTF-8 bytes of "é" give a length of 1.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    Path path(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &path[0], length);
    return path;
}

std::string fromPath(const Path& path)
{
    if (path.empty())
        return std::string();
    int length =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &text[0], length, nullptr, nullptr);
    return text;
}

// The error code is kept per thread and later system calls can overwrite it, so ask on the thread
// that failed, straight after the failure.
std::string lastLoadError() { return "Windows error " + std::to_string(static_cast<unsigned long>(GetLastError())); }

ModuleHandle loadLibrary(const Path& path)
{
    if (path.empty())
        return nullptr;
    return LoadLibraryW(path.c_str());
}

void unloadLibrary(ModuleHandle module)
{
    if (module)
        FreeLibrary(static_cast<HMODULE>(module));
}

void* findSymbol(ModuleHandle module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// ---- threads --------------------------------------------------------------

struct Thread {
    HANDLE handle;
    ThreadRoutine routine;
    void* argument;
};

namespace {
// Adapts the system's thread signature to ThreadRoutine; the routine's return value becomes the
// thread's exit code. It reads the Thread record, which therefore has to exist until the thread
// has started the routine.
DWORD WINAPI threadEntry(LPVOID raw)
{
    Thread* thread = static_cast<Thread*>(raw);
    return thread->routine(thread->argument);
}
} // namespace

Thread* createSuspendedThread(ThreadRoutine routine, void* argument, std::uint32_t* threadId)
{
    if (!routine)
        return nullptr;
    Thread* thread = new (std::nothrow) Thread;
    if (!thread)
        return nullptr;
    thread->routine = routine;
    thread->argument = argument;
    DWORD id = 0;
    // The routine and argument are filled in before this call because the new thread reads them.
    // Starting suspended lets the handle and the caller's threadId be stored before the routine
    // can run.
    thread->handle = CreateThread(nullptr, 0, threadEntry, thread, CREATE_SUSPENDED, &id);
    if (!thread->handle) {
        delete thread;
        return nullptr;
    }
    if (threadId)
        *threadId = id;
    return thread;
}

void resumeThread(Thread* thread)
{
    if (thread)
        ResumeThread(thread->handle);
}

void setThreadPriority(Thread* thread, int priority)
{
    if (thread)
        SetThreadPriority(thread->handle, priority);
}

bool waitThread(Thread* thread, std::uint32_t milliseconds)
{
    // No thread counts as already ended, whereas waitEvent reports false for a missing event.
    if (!thread)
        return true;
    return WaitForSingleObject(thread->handle, milliseconds == kWaitForever ? INFINITE : milliseconds) == WAIT_OBJECT_0;
}

void closeThread(Thread* thread)
{
    if (!thread)
        return;
    // A thread that was never resumed is released so that it can end.
    ResumeThread(thread->handle);
    // The record is deleted only after the thread has ended. This blocks for as long as the
    // routine runs, so a thread must not close itself.
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

// ---- events ---------------------------------------------------------------

Event* createEvent() { return reinterpret_cast<Event*>(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

// Events reset automatically: one signal releases one waiter, or stays set until the next wait.
// Two signals with no wait between them count as one.
void signalEvent(Event* event)
{
    if (event)
        SetEvent(reinterpret_cast<HANDLE>(event));
}

bool waitEvent(Event* event, std::uint32_t milliseconds)
{
    if (!event)
        return false;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(event),
                               milliseconds == kWaitForever ? INFINITE : milliseconds) == WAIT_OBJECT_0;
}

void closeEvent(Event* event)
{
    if (event)
        CloseHandle(reinterpret_cast<HANDLE>(event));
}

// ---- locks ----------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

Lock::Lock() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
Lock::~Lock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
// The owning thread may enter again without blocking, but needs one unlock for each lock.
void Lock::lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
void Lock::unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }

void sleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

std::uint32_t processorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1u;
}

// ---- virtual memory -------------------------------------------------------

void* allocateVirtual(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    // The pages arrive zeroed, and the size is rounded up to whole pages.
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void releaseVirtual(void* block, std::size_t bytes)
{
    (void)bytes;
    // MEM_RELEASE requires a size of 0 and the address VirtualAlloc returned; it frees the whole
    // reservation, which is why the byte count goes unused.
    if (block)
        VirtualFree(block, 0, MEM_RELEASE);
}

} // namespace platform

// The library entry point records the module handle and switches off thread
// attach and detach notifications; it succeeds for every reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        platform::g_entryHandle = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
