// The Prometheus text format, version 0.0.4, written by hand: it is small, and a library would
// add a dependency for a few dozen lines. Each family states its type and help once, then its
// samples; label values are escaped as the format asks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service::metrics {

inline constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string_view, std::string>>;

class Exposition {
public:
    enum class Type { Counter, Gauge };

    // Starts a family: the samples that follow carry its name.
    void family(std::string_view name, Type type, std::string_view help);
    void sample(const Labels& labels, std::uint64_t value);
    void sample(const Labels& labels, double value);

    const std::string& text() const { return text_; }

private:
    void name(const Labels& labels);

    std::string family_;
    std::string text_;
};

}  // namespace service::metrics
