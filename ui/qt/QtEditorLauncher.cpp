/*
 * Connects editor discovery to the real desktop and starts the editor it finds.
 * systemEditorEnvironment supplies callbacks for variables, files and the default editor's id,
 * which xdg-mime reports in the background. start tries the discovered commands in order and
 * returns an empty string at the first that launches, or else a message.
 */
#include "ui/qt/QtEditorLauncher.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace quorlan {
namespace {

QString decoded(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

// Asked once, in the background, when the launcher is made: waiting for xdg-mime at each
// launch would hold up the window, the clock and the monitor. Until it has answered, the
// fallback editors are used.
class DefaultEditorQuery {
public:
    DefaultEditorQuery() {
        QObject::connect(&process_, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
            // A failed query, or a program that cannot be started, leaves the answer empty.
            if (status == QProcess::NormalExit && code == 0)
                answer_ = process_.readAllStandardOutput().toStdString();
        });
        process_.start(QStringLiteral("xdg-mime"),
                       {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    }
    // Ends a query still running before its QProcess is destroyed; the wait here is capped at half
    // a second.
    ~DefaultEditorQuery() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(500);
        }
    }

    const std::string& answer() const { return answer_; }

private:
    QProcess process_;
    std::string answer_;
};

}  // namespace

EditorEnvironment systemEditorEnvironment() {
    EditorEnvironment env;
    env.variable = [](const std::string& name) { return qEnvironmentVariable(name.c_str()).toStdString(); };
    env.readFile = [](const std::string& path) -> std::optional<std::string> {
        QFile file(decoded(path));
        // An unreadable file gives no value, which differs from an empty file's empty string.
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll().toStdString();
    };
    env.isExecutableFile = [](const std::string& path) {
        const QFileInfo info(decoded(path));
        // Directories carry the execute permission too, so access alone would accept them.
        return info.isFile() && ::access(path.c_str(), X_OK) == 0;
    };
    // Copies of the environment share this one query, which lives until the last copy of the
    // callback is gone.
    auto query = std::make_shared<DefaultEditorQuery>();
    env.defaultTextEditorId = [query] { return query->answer(); };
    return env;
}

std::string QtEditorLauncher::start(const std::optional<std::string>& path) {
    const auto commands = editorCommands(env_, path);
    for (const auto& command : commands) {
        QStringList arguments;
        for (const auto& a : command.arguments) arguments << decoded(a);
        // Started directly, never through a shell: the path stays one plain argument.
        if (QProcess::startDetached(decoded(command.program), arguments)) return {};
    }
    if (commands.empty())
        return "No text editor was found. Install one (for example gedit or mousepad), "
               "or choose a default one for text files in your desktop's settings.";
    // At least one command was tried here, so front() is valid.
    return "No text editor could be started; tried " + std::to_string(commands.size()) +
           " program(s), the first being " + commands.front().program + ".";
}

}  // namespace quorlan
