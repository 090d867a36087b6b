#pragma once

#include <QObject>
#include <QString>

class QWidget;
class ProfileStore;
struct SourceChoice;

// The commands of the server list's source: the "Server list source…" dialog and the switch it
// makes, "Copy my servers to the shared list" and "Save the shared list to a file".
class SharedListCommands : public QObject {
    Q_OBJECT
public:
    // Dialogs and message boxes are parented to window.
    SharedListCommands(ProfileStore& store, QWidget* window);

    // Puts the source the settings name in place and loads it; the file when that fails.
    void load_saved_source();
    void choose_source();
    // Keeps the choice and loads the list from it; says why when the choice cannot be kept.
    void switch_to(const SourceChoice& choice, const QString& password);
    void copy_my_servers();
    void save_shared_list_to_file();
    // Whether the list shown is the shared one.
    bool on_shared_list() const;

signals:
    // A light outcome for the status bar.
    void status_message(const QString& text);

private:
    ProfileStore& store_;
    QWidget* window_;
};
