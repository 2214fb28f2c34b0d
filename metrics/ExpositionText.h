#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlan {

// A label set as the text format prints it between the braces, escaped once when a series
// is made: `address="10.0.0.1",location="Depot \"north\""`. Values must be UTF-8.
std::string renderLabels(const std::vector<std::pair<std::string, std::string>>& labels);

// Ours, not prometheus-cpp's serializer, which made every series an object and the whole
// text one string per scrape (52 MB a scrape at 10,000 sites, kept by every server thread).
// Writes the Prometheus text format (version 0.0.4) into a buffer that its owner drains
// as it grows. A family's HELP and TYPE lines go out with its first sample, so a family
// that has none leaves no lines.
class ExpositionText {
  public:
    ExpositionText() = default;  // writes nothing until setOutput
    explicit ExpositionText(std::string& out) : out_(&out) {}
    // Goes on into another buffer; a family begun stays the current one.
    void setOutput(std::string& out) { out_ = &out; }

    // Starts a family; type is "gauge", "counter" or "histogram".
    void family(std::string_view name, std::string_view help, std::string_view type);

    // One sample of the current family: its name plus `suffix` ("_bucket", "_sum", ...),
    // the rendered labels, and one more label after them when `extraName` is given.
    void sample(std::string_view suffix, std::string_view labels, double value,
                std::string_view extraName = {}, std::string_view extraValue = {});
    void sample(std::string_view suffix, std::string_view labels, std::uint64_t value,
                std::string_view extraName = {}, std::string_view extraValue = {});

    // A histogram's lines: _count, _sum, then a bucket per bound (`bounds` as printed, the
    // last "+Inf") with its cumulative count; the count is the +Inf bucket's.
    void histogram(std::string_view labels, const std::vector<std::string>& bounds,
                   const std::uint64_t* cumulativeCounts, double sum);

  private:
    std::string& out() { return *out_; }
    void head(std::string_view suffix, std::string_view labels, std::string_view extraName,
              std::string_view extraValue);

    std::string* out_ = nullptr;
    std::string_view name_, help_, type_;
    bool headerDue_ = false;
};

// A value as the text format takes it: 16 significant digits, NaN and ±Inf by name.
void appendValue(std::string& out, double value);

}  // namespace quorlan
