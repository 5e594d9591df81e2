#include "module/kept_buffers.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace dspfx {

namespace {

struct Kept {
    const DspInstance* instance;
    int slot;
    std::size_t bytes;
    std::unique_ptr<std::uint8_t[]> data;
};

platform::Lock& keptLock()
{
    // Built in static storage and never destroyed: the module may be
    // released from another static destructor after this file's statics are
    // gone, and nothing is left on the heap once the module is unloaded.
    alignas(platform::Lock) static unsigned char storage[sizeof(platform::Lock)];
    static platform::Lock* lock = new (storage) platform::Lock;
    return *lock;
}

std::vector<Kept>& keptList()
{
    // As the lock: static storage, never destroyed; module release empties it.
    alignas(std::vector<Kept>) static unsigned char storage[sizeof(std::vector<Kept>)];
    static std::vector<Kept>* list = new (storage) std::vector<Kept>;
    return *list;
}

} // namespace

std::uint8_t* keptBuffer(const DspInstance* instance, int slot, std::size_t bytes)
{
    platform::LockGuard guard(keptLock());
    std::vector<Kept>& list = keptList();
    for (Kept& kept : list) {
        if (kept.instance != instance || kept.slot != slot)
            continue;
        if (kept.bytes < bytes) {
            kept.data.reset(new std::uint8_t[bytes]);
            kept.bytes = bytes;
        }
        return kept.data.get();
    }
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes]);
    list.push_back(Kept{instance, slot, bytes, std::move(data)});
    return list.back().data.get();
}

namespace {

// Drops the buffers of the instance (of one slot, or of all with slot -1);
// an empty list gives its storage back too, so that nothing is left
// allocated once no instance keeps a buffer.
void release(const DspInstance* instance, int slot)
{
    platform::LockGuard guard(keptLock());
    std::vector<Kept>& list = keptList();
    for (std::size_t i = list.size(); i-- > 0;)
        if (list[i].instance == instance && (slot < 0 || list[i].slot == slot))
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    if (list.empty())
        std::vector<Kept>().swap(list);
}

} // namespace

void releaseKeptBuffer(const DspInstance* instance, int slot)
{
    if (slot >= 0)
        release(instance, slot);
}

void releaseKeptBuffers(const DspInstance* instance) { release(instance, -1); }

void releaseAllKeptBuffers()
{
    platform::LockGuard guard(keptLock());
    std::vector<Kept>().swap(keptList());
}

void keptImage(const DspInstance* instance, int slot, std::int32_t width, std::int32_t height, std::int32_t level,
               OrxImageUtility::CImage32& image)
{
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    image.Attach(keptBuffer(instance, slot, bytes), width, height, width * 4);
    image.SetLevel(level);
}

void keptImage(const DspInstance* instance, int slot, std::int32_t width, std::int32_t height, std::int32_t level,
               OrxImageUtility::CImageByte& image)
{
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    image.Attach(keptBuffer(instance, slot, bytes), width, height, width);
    image.SetLevel(level);
}

} // namespace dspfx
