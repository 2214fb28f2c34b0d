/*
 * Formats metric samples as Prometheus text straight into a caller's string. family only remembers
 * what comes next; the sample calls go through head, which writes the pending HELP and TYPE lines
 * once and then the series name and labels, after which the value and a newline are added. Since
 * nothing is held back between samples, the owner can drain or swap the buffer there.
 */
#include "metrics/ExpositionText.h"

#include <charconv>
#include <cmath>

namespace quorlan {

namespace {

// Works character by character, so a backslash it adds is not escaped again. Quotes are escaped
// only in label values, which stand between quotes; HELP text passes false and keeps them as they
// are.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && quotes) out += "\\\"";
        else out += c;
    }
}

}  // namespace

std::string renderLabels(const std::vector<std::pair<std::string, std::string>>& labels) {
    std::string out;
    for (const auto& [name, value] : labels) {
        if (!out.empty()) out += ',';
        out += name;
        out += "=\"";
        appendEscaped(out, value, true);
        out += '"';
    }
    return out;
}

// NaN and the infinities are handled first because to_chars would spell them "nan" and "inf", not
// in the format's own way.
void appendValue(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Inf" : "+Inf";
        return;
    }
    // 32 bytes hold the longest result: a sign, 16 digits, a point and an exponent such as e-308,
    // or a few leading zeros instead of the exponent.
    char buffer[32];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

// The three texts are kept as views, not copies, so they must stay alive until the family's last
// sample is written.
void ExpositionText::family(std::string_view name, std::string_view help, std::string_view type) {
    name_ = name;
    help_ = help;
    type_ = type;
    headerDue_ = true;
}

// Writes a line up to the blank before the value. `labels` arrives already escaped by
// renderLabels, so only extraValue is escaped here. For family x, suffix "_bucket", labels a="1"
// and extra label le of 0.5 it writes x_bucket{a="1",le="0.5"} and a blank; with no labels at all
// the braces are left out.
void ExpositionText::head(std::string_view suffix, std::string_view labels,
                          std::string_view extraName, std::string_view extraValue) {
    if (headerDue_) {
        headerDue_ = false;
        out() += "# HELP ";
        out() += name_;
        out() += ' ';
        appendEscaped(out(), help_, false);
        out() += "\n# TYPE ";
        out() += name_;
        out() += ' ';
        out() += type_;
        out() += '\n';
    }
    out() += name_;
    out() += suffix;
    if (!labels.empty() || !extraName.empty()) {
        out() += '{';
        out() += labels;
        if (!extraName.empty()) {
            if (!labels.empty()) out() += ',';
            out() += extraName;
            out() += "=\"";
            appendEscaped(out(), extraValue, true);
            out() += '"';
        }
        out() += '}';
    }
    out() += ' ';
}

void ExpositionText::sample(std::string_view suffix, std::string_view labels, double value,
                            std::string_view extraName, std::string_view extraValue) {
    head(suffix, labels, extraName, extraValue);
    appendValue(out(), value);
    out() += '\n';
}

void ExpositionText::sample(std::string_view suffix, std::string_view labels,
                            std::uint64_t value, std::string_view extraName,
                            std::string_view extraValue) {
    head(suffix, labels, extraName, extraValue);
    // The largest 64-bit count has 20 digits, so the conversion always fits and its error code
    // needs no check.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out().append(buffer, end);
    out() += '\n';
}

// cumulativeCounts must hold one entry per bound, already summed up: counts 2, 5, 5 for bounds
// 0.1, 1 and +Inf print a _count of 5. Without bounds the array is not read and the count is 0.
void ExpositionText::histogram(std::string_view labels, const std::vector<std::string>& bounds,
                               const std::uint64_t* cumulativeCounts, double sum) {
    sample("_count", labels, bounds.empty() ? 0 : cumulativeCounts[bounds.size() - 1]);
    sample("_sum", labels, sum);
    for (std::size_t i = 0; i < bounds.size(); ++i)
        sample("_bucket", labels, cumulativeCounts[i], "le", bounds[i]);
}

}  // namespace quorlan
