#include "core/hid_backend.h"

#include <system_error>

namespace hid {

OsError osError(int code)
{
    return {code, std::generic_category().message(code)};
}

void Backend::setChangeListener(std::function<void()> listener)
{
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

void Backend::notifyChanged()
{
    // Under the lock, so that whoever clears the listener knows it will not be called afterwards.
    std::lock_guard lock(listenerMutex_);
    if (listener_)
        listener_();
}

}  // namespace hid
