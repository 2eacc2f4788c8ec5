#include "python/sources.h"

#include "core/hidapi_backend.h"

#include <algorithm>
#include <vector>

namespace vantrel16py {
namespace {

std::vector<Source>& inPlace()
{
    static std::vector<Source> sources;
    return sources;
}

}  // namespace

Source currentSource()
{
    if (!inPlace().empty())
        return inPlace().back();
    // Made on first use, so that a script that only simulates never initialises hidapi.
    static std::shared_ptr<hid::Backend> real;
    if (!real)
        real = std::make_shared<hid::HidapiBackend>();
    return {real, {}};
}

void putInPlace(Source source)
{
    inPlace().push_back(std::move(source));
}

void takeAway(const hid::Backend* backend)
{
    // Blocks may end in any order (two simulations entered by hand and left crosswise).
    std::erase_if(inPlace(), [&](const Source& source) { return source.backend.get() == backend; });
}

}  // namespace vantrel16py
