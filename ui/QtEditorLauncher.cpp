/*
 * Starts a text editor on a file, or on none. systemEditorEnvironment wraps the environment
 * variables, file reads, executable checks and the desktop's default editor as functions, and
 * editorCommands turns such an environment into candidate commands. QtEditorLauncher::start tries
 * these in order until one starts.
 */
#include "ui/QtEditorLauncher.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace quorlan {
namespace {

QString decoded(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

// xdg-mime is a short shell script; two seconds is far beyond what it needs.
std::string queryDefaultTextEditor() {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    // False also when xdg-mime could not be started. After a kill the short wait lets the process
    // end before query is destroyed; the caller gets an empty string.
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    return query.readAllStandardOutput().toStdString();
}

}  // namespace

EditorEnvironment systemEditorEnvironment() {
    EditorEnvironment env;
    env.variable = [](const std::string& name) { return qEnvironmentVariable(name.c_str()).toStdString(); };
    env.readFile = [](const std::string& path) -> std::optional<std::string> {
        QFile file(decoded(path));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll().toStdString();
    };
    env.isExecutableFile = [](const std::string& path) {
        const QFileInfo info(decoded(path));
        // The file test is needed because a directory can pass the X_OK check too.
        return info.isFile() && ::access(path.c_str(), X_OK) == 0;
    };
    env.defaultTextEditorId = queryDefaultTextEditor;
    return env;
}

// An empty result means success, otherwise it is the message for the user. Success says only that
// the program was started, not that it opened the file.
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
    return "No text editor could be started; tried " + std::to_string(commands.size()) +
           " program(s), the first being " + commands.front().program + ".";
}

}  // namespace quorlan
