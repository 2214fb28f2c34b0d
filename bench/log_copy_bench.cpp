// Select All + Copy of a full log (100,000 lines): the log as Quorlan has it, beside a plain
// QPlainTextEdit holding the same text, which is how the log copied before it offered
// plain text alone. For each it prints the time the copy holds the window's thread, the
// time a reader of every offered format adds (as another program pasting would), the
// formats and their bytes, and the memory the copy adds. It also times the text that
// Log > Save... takes on the window's thread before the write goes to the background,
// beside the document's own plain-text conversion that the save used before.
//
//   log_copy_bench [lines]

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPlainTextEdit>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/LogMemo.h"

namespace {

long residentKb() {
    long kb = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}

std::string logLine(int i) {
    return std::string(i % 2 ? "Up" : "DOWN") + "\t10.0." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256) + "\tMon Jan 05, 2026 10:00:00\tBranch office " + std::to_string(i);
}

struct Figures {
    double copyMs = 0, readMs = 0;
    long addedKb = 0;
    QString formats;
    qint64 bytes = 0;
};

Figures copyAll(QPlainTextEdit& edit) {
    QApplication::clipboard()->clear();
    QApplication::processEvents();
    edit.selectAll();
    const long before = residentKb();
    QElapsedTimer t;
    t.start();
    edit.copy();
    Figures f;
    f.copyMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    t.restart();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    for (const QString& format : data->formats()) {
        f.bytes += data->data(format).size();
        f.formats += (f.formats.isEmpty() ? "" : " ") + format;
    }
    f.readMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    f.addedKb = residentKb() - before;
    return f;
}

void print(const char* name, const Figures& f) {
    std::printf("%-9s copy %7.1f ms, read %7.1f ms, %6.1f MB offered as [%s], memory +%ld MiB\n", name, f.copyMs,
                f.readMs, static_cast<double>(f.bytes) / 1e6, f.formats.toUtf8().constData(), f.addedKb / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : quorlan::LogMemo::MaxLines;

    quorlan::LogMemo memo;
    for (int i = 0; i < lines; ++i) memo.appendLine(logLine(i));
    QPlainTextEdit plain;
    plain.setPlainText(memo.toPlainText());

    // The baseline first and again last, so that warming up favours neither.
    const Figures baseline = copyAll(plain);
    const Figures log = copyAll(memo);
    const Figures again = copyAll(plain);
    std::printf("lines: %d\n", lines);
    print("baseline", baseline);
    print("log", log);
    print("baseline", again);
    QElapsedTimer t;
    t.start();
    const std::string saved = memo.text();
    const double savedMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    t.restart();
    QString before = plain.toPlainText();
    before.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const std::string beforeBytes = before.toUtf8().toStdString();
    const double beforeMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::printf("save text: log %.1f ms (%zu bytes), baseline %.1f ms (%zu bytes), ratio %.2f\n", savedMs,
                saved.size(), beforeMs, beforeBytes.size(), savedMs / beforeMs);
    const double base = std::min(baseline.copyMs + baseline.readMs, again.copyMs + again.readMs);
    std::printf("ratio log/baseline: copy %.2f, copy and read %.2f\n",
                log.copyMs / std::min(baseline.copyMs, again.copyMs), (log.copyMs + log.readMs) / base);
    return 0;
}
