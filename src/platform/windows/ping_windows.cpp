#include "platform/windows/ping_windows.h"

#include <QProcess>
#include <QTextCodec>

#include <windows.h>

namespace platform::windows {
namespace {

QStringList ping_arguments(const QString& host) { return {"-n", "1", "-w", "1200", host}; }

// Without this flag every check of a sweep would flash a console window.
void hide_console(QProcess& process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}

// ping writes in the system code page; bytes that are not valid there make the reply unreadable.
std::optional<QString> read_ping_output(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        return std::nullopt;
    return text;
}

}  // namespace

PingProgram ping_program()
{
    PingProgram program;
    program.program = "ping";
    program.arguments = ping_arguments;
    program.prepare = hide_console;
    program.read_output = read_ping_output;
    return program;
}

}  // namespace platform::windows
