// POSIX implementation of the platform layer: dlopen handles stand in for
// module handles, pthreads for threads, a mutex and condition variable for
// each auto-reset event, mmap for virtual-memory blocks.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// Any address inside this module identifies it to dladdr.
const char kAnchor = 0;

// dladdr returns non-zero on success, the reverse of most POSIX calls.
bool selfInfo(Dl_info* info) { return dladdr(static_cast<const void*>(&kAnchor), info) != 0; }

struct LanguageEntry {
    const char* locale; // language, or language_TERRITORY
    const char* tag;
};

// Windows-style abbreviated language names. Entries with a territory are
// tried first; an entry of a bare language serves its other territories.
const LanguageEntry kLanguages[] = {
    {"en_US", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"en_NZ", "ENZ"}, {"en_IE", "ENI"},
    {"en_ZA", "ENS"}, {"en", "ENU"},    {"de_DE", "DEU"}, {"de_AT", "DEA"}, {"de_CH", "DES"}, {"de_LU", "DEL"},
    {"de", "DEU"},    {"fr_FR", "FRA"}, {"fr_BE", "FRB"}, {"fr_CA", "FRC"}, {"fr_CH", "FRS"}, {"fr_LU", "FRL"},
    {"fr", "FRA"},    {"es_ES", "ESN"}, {"es_MX", "ESM"}, {"es", "ESN"},    {"it_IT", "ITA"}, {"it_CH", "ITS"},
    {"it", "ITA"},    {"ja_JP", "JPN"}, {"ja", "JPN"},    {"ko_KR", "KOR"}, {"ko", "KOR"},    {"zh_CN", "CHS"},
    {"zh_SG", "ZHI"}, {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"zh_MO", "ZHM"}, {"zh", "CHS"},    {"pt_BR", "PTB"},
    {"pt_PT", "PTG"}, {"pt", "PTG"},    {"ru_RU", "RUS"}, {"ru", "RUS"},    {"nl_NL", "NLD"}, {"nl_BE", "NLB"},
    {"nl", "NLD"},    {"sv_SE", "SVE"}, {"sv_FI", "SVF"}, {"sv", "SVE"},    {"da_DK", "DAN"}, {"da", "DAN"},
    {"nb_NO", "NOR"}, {"nb", "NOR"},    {"no", "NOR"},    {"nn_NO", "NON"}, {"nn", "NON"},    {"fi_FI", "FIN"},
    {"fi", "FIN"},    {"pl_PL", "PLK"}, {"pl", "PLK"},    {"cs_CZ", "CSY"}, {"cs", "CSY"},    {"sk_SK", "SKY"},
    {"sk", "SKY"},    {"hu_HU", "HUN"}, {"hu", "HUN"},    {"el_GR", "ELL"}, {"el", "ELL"},    {"tr_TR", "TRK"},
    {"tr", "TRK"},    {"he_IL", "HEB"}, {"he", "HEB"},    {"ar_SA", "ARA"}, {"ar", "ARA"},    {"th_TH", "THA"},
    {"th", "THA"},    {"uk_UA", "UKR"}, {"uk", "UKR"},    {"ro_RO", "ROM"}, {"ro", "ROM"},    {"hr_HR", "HRV"},
    {"hr", "HRV"},    {"sl_SI", "SLV"}, {"sl", "SLV"},    {"bg_BG", "BGR"}, {"bg", "BGR"},    {"ca_ES", "CAT"},
    {"ca", "CAT"},    {"id_ID", "IND"}, {"id", "IND"},    {"vi_VN", "VIT"}, {"vi", "VIT"},
};

// The locale LC_MESSAGES resolves to: LC_ALL, then LC_MESSAGES, then LANG.
std::string messagesLocale()
{
    // A variable that is set but empty counts as unset, so an empty LC_ALL lets LC_MESSAGES or
    // LANG decide.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return std::string();
}

} // namespace

ModuleHandle selfModule()
{
    Dl_info info;
    if (selfInfo(&info) && info.dli_fbase)
        return info.dli_fbase;
    // Without loader information the anchor's own address serves: it too is non-null and stays the
    // same while the module is loaded.
    return const_cast<char*>(&kAnchor);
}

Path selfModulePath()
{
    Dl_info info;
    if (!selfInfo(&info) || !info.dli_fname)
        return Path();
    Path path = info.dli_fname;
    // The loader may report the name as it was given, relative to the current directory. It is
    // made absolute here, and if realpath fails the relative name is returned as it is.
    if (!path.empty() && path[0] != '/') {
        char* absolute = realpath(path.c_str(), nullptr);
        if (absolute) {
            path = absolute;
            // realpath allocates its result with malloc when given no buffer, so it is freed here.
            std::free(absolute);
        }
    }
    return path;
}

const PathChar* resourceLibrarySuffix() { return ".so"; }

Path userLanguageTag()
{
    std::string locale = messagesLocale();
    // Drop the codeset and modifier: de_DE.UTF-8@euro -> de_DE.
    std::size_t cut = locale.find_first_of(".@");
    if (cut != std::string::npos)
        locale.resize(cut);
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return Path();
    // Without an underscore sep is npos and substr takes the whole text, so language equals
    // locale.
    std::size_t sep = locale.find('_');
    std::string language = locale.substr(0, sep);
    // The exact match must come before the bare language: zh_TW gives CHT here, where the second
    // pass would give CHS. A territory that is not listed, such as de_LI, fails this pass and gets
    // DEU through "de".
    for (const LanguageEntry& entry : kLanguages)
        if (locale == entry.locale)
            return entry.tag;
    for (const LanguageEntry& entry : kLanguages)
        if (language == entry.locale)
            return entry.tag;
    return Path();
}

bool fileExists(const Path& path)
{
    // stat follows symbolic links and also succeeds for directories, so true means that something
    // exists at the path, not that it is a regular file.
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

Path executablePath()
{
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return Path();
    // readlink writes no terminator, so the string is built from the returned length.
    return Path(buffer, static_cast<std::size_t>(length));
}

// Native paths are byte strings here, so both conversions are plain copies with no check of the
// encoding.
Path toPath(const std::string& utf8) { return utf8; }
std::string fromPath(const Path& path) { return path; }

std::string lastLoadError()
{
    // dlerror clears the error it reports, so a second call without a new failure gives "unknown
    // error". Fetch the text right after the call that failed.
    const char* message = dlerror();
    return message ? message : "unknown error";
}

ModuleHandle loadLibrary(const Path& path)
{
    if (path.empty())
        return nullptr;
    // RTLD_NOW makes a library with unresolved functions fail here rather than at its first call.
    // RTLD_LOCAL keeps its symbols from resolving references in libraries loaded later.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void unloadLibrary(ModuleHandle module)
{
    // dlclose drops one reference, so each successful loadLibrary needs its own unload.
    if (module)
        dlclose(module);
}

void* findSymbol(ModuleHandle module, const char* name)
{
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

// ---- threads --------------------------------------------------------------

struct Thread {
    pthread_t handle;
    // The routine and its argument are set before the thread is created and not changed
    // afterwards, so threadEntry reads them without the mutex.
    ThreadRoutine routine;
    void* argument;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    // Both flags are guarded by mutex and go from false to true once; changed is broadcast at each
    // step.
    bool started;
    bool finished;
};

namespace {

void* threadEntry(void* raw)
{
    Thread* thread = static_cast<Thread*>(raw);
    pthread_mutex_lock(&thread->mutex);
    // The suspended state is this wait. Testing the flag in a loop covers spurious wakeups, and a
    // resume that came before the thread got here is not lost.
    while (!thread->started)
        pthread_cond_wait(&thread->changed, &thread->mutex);
    pthread_mutex_unlock(&thread->mutex);

    // Runs without the mutex, so that resumeThread and timed waits are not held up by the routine.
    // Its return value is dropped.
    thread->routine(thread->argument);

    pthread_mutex_lock(&thread->mutex);
    thread->finished = true;
    // A broadcast, because several threads may be waiting for the same one to end.
    pthread_cond_broadcast(&thread->changed);
    pthread_mutex_unlock(&thread->mutex);
    return nullptr;
}

// Absolute CLOCK_MONOTONIC deadline the given milliseconds from now.
timespec deadlineAfter(std::uint32_t milliseconds)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // pthread_cond_timedwait rejects a nanosecond part of a full second or more. For 1500 ms from
    // 10.7 s the sums are 11 s and 1200000000 ns, carried to 12 s and 200000000 ns. Both parts are
    // under a second, so one carry is enough.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void initMonotonicCondition(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Conditions measure deadlines on the realtime clock by default. This must name the same clock
    // as deadlineAfter, and with the monotonic one a change of the system time neither shortens
    // nor stretches a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

} // namespace

Thread* createSuspendedThread(ThreadRoutine routine, void* argument, std::uint32_t* threadId)
{
    if (!routine)
        return nullptr;
    Thread* thread = new (std::nothrow) Thread;
    if (!thread)
        return nullptr;
    // Every field, the mutex and the condition must be ready before pthread_create, since the new
    // thread locks the mutex and reads started at once.
    thread->routine = routine;
    thread->argument = argument;
    thread->started = false;
    thread->finished = false;
    pthread_mutex_init(&thread->mutex, nullptr);
    initMonotonicCondition(&thread->changed);
    if (pthread_create(&thread->handle, nullptr, threadEntry, thread) != 0) {
        pthread_cond_destroy(&thread->changed);
        pthread_mutex_destroy(&thread->mutex);
        delete thread;
        return nullptr;
    }
    if (threadId) {
        // The id is a process-wide running number from 1, not the system's thread id, and is drawn
        // only when the caller asks for one. The atomic add keeps ids distinct when threads are
        // created concurrently.
        static std::uint32_t s_nextId = 1;
        *threadId = __atomic_fetch_add(&s_nextId, 1, __ATOMIC_RELAXED);
    }
    return thread;
}

void resumeThread(Thread* thread)
{
    if (!thread)
        return;
    pthread_mutex_lock(&thread->mutex);
    // started is never cleared, so resuming a second time has no effect.
    thread->started = true;
    pthread_cond_broadcast(&thread->changed);
    pthread_mutex_unlock(&thread->mutex);
}

void setThreadPriority(Thread* thread, int priority)
{
    // Unprivileged processes cannot raise priorities on POSIX systems, and the
    // callers only ask for normal priority; other values are accepted as is.
    (void)thread;
    (void)priority;
}

bool waitThread(Thread* thread, std::uint32_t milliseconds)
{
    // A missing thread counts as ended.
    if (!thread)
        return true;
    pthread_mutex_lock(&thread->mutex);
    if (milliseconds == kWaitForever) {
        while (!thread->finished)
            pthread_cond_wait(&thread->changed, &thread->mutex);
    } else {
        // The deadline is computed once, before the loop, so spurious wakeups do not lengthen the
        // wait. With 0 milliseconds this is in effect a poll.
        timespec deadline = deadlineAfter(milliseconds);
        while (!thread->finished) {
            if (pthread_cond_timedwait(&thread->changed, &thread->mutex, &deadline) == ETIMEDOUT)
                break;
        }
    }
    // Read again under the mutex rather than inferred from the timeout, so a thread that ends just
    // at the deadline still counts as ended.
    bool finished = thread->finished;
    pthread_mutex_unlock(&thread->mutex);
    return finished;
}

void closeThread(Thread* thread)
{
    if (!thread)
        return;
    // A thread that was never resumed is released so that it can end.
    resumeThread(thread);
    // The thread still unlocks the mutex after setting finished, so only the join shows that it no
    // longer touches the block. Only then may the mutex, the condition and the memory go. The join
    // has no time limit and blocks while the routine runs.
    pthread_join(thread->handle, nullptr);
    pthread_cond_destroy(&thread->changed);
    pthread_mutex_destroy(&thread->mutex);
    delete thread;
}

// ---- events ---------------------------------------------------------------

struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t signalled;
    // Guarded by mutex. It is a flag and not a count: two signals before a wait release one
    // waiter.
    bool state;
};

Event* createEvent()
{
    Event* event = new (std::nothrow) Event;
    if (!event)
        return nullptr;
    pthread_mutex_init(&event->mutex, nullptr);
    initMonotonicCondition(&event->signalled);
    event->state = false;
    return event;
}

void signalEvent(Event* event)
{
    if (!event)
        return;
    pthread_mutex_lock(&event->mutex);
    event->state = true;
    // Wakes one waiter, as only one can consume the signal. With nobody waiting, state stays true
    // and the next waitEvent returns at once.
    pthread_cond_signal(&event->signalled);
    pthread_mutex_unlock(&event->mutex);
}

bool waitEvent(Event* event, std::uint32_t milliseconds)
{
    // Returns at once for a missing event, even with kWaitForever.
    if (!event)
        return false;
    pthread_mutex_lock(&event->mutex);
    if (milliseconds == kWaitForever) {
        while (!event->state)
            pthread_cond_wait(&event->signalled, &event->mutex);
    } else {
        timespec deadline = deadlineAfter(milliseconds);
        while (!event->state) {
            if (pthread_cond_timedwait(&event->signalled, &event->mutex, &deadline) == ETIMEDOUT)
                break;
        }
    }
    // Taken under the mutex before the reset, so a signal that arrives right at the deadline is
    // still reported. After a true timeout state is already false and the reset changes nothing.
    bool got = event->state;
    event->state = false; // auto-reset: one waiter consumes the signal
    pthread_mutex_unlock(&event->mutex);
    return got;
}

void closeEvent(Event* event)
{
    if (!event)
        return;
    // No thread may still be waiting on or signalling the event: its condition, mutex and memory
    // all go here.
    pthread_cond_destroy(&event->signalled);
    pthread_mutex_destroy(&event->mutex);
    delete event;
}

// ---- locks ----------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

// The mutex lives in the class's raw bytes, which keeps pthread types out of the header. It has
// default attributes, so a thread must not lock it again while holding it.
Lock::Lock() { pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(m_storage), nullptr); }
// The lock must be free by now; destroying a held mutex is undefined.
Lock::~Lock() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(m_storage)); }
void Lock::lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(m_storage)); }
void Lock::unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(m_storage)); }

void sleepMilliseconds(std::uint32_t milliseconds)
{
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal handler interrupts the sleep, nanosleep stores the time left in ts, so the
    // loop sleeps only the rest and not the whole period again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::uint32_t processorCount()
{
    cpu_set_t set;
    // Counts the processors the calling thread may run on, not those installed: restricted to 4 of
    // 16, it gets 4. If the mask cannot be read, the online count below is used.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<std::uint32_t>(count);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, so the answer is kept at 1 or more.
    return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

// ---- virtual memory -------------------------------------------------------

void* allocateVirtual(std::size_t bytes)
{
    // mmap refuses a length of zero, so an empty request is answered here.
    if (bytes == 0)
        return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for null. Anonymous pages arrive zero-filled.
    return block == MAP_FAILED ? nullptr : block;
}

void releaseVirtual(void* block, std::size_t bytes)
{
    // munmap removes just the range it is given, and the size is not stored with the block, so the
    // caller must pass the size it allocated.
    if (block && bytes)
        munmap(block, bytes);
}

} // namespace platform
