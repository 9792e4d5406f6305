#pragma once

namespace tessoral {

// A run's progress on the desktop's task bar or dock, where it shows one. KDE Plasma's task
// manager, Ubuntu's dock, Dash to Dock, Plank and Latte read the launcher entry signal that names
// the program's desktop file on the session bus; elsewhere nothing listens and nothing shows.
// Made when a run starts; the bar goes when it is destroyed.
class TaskbarProgress {
public:
    TaskbarProgress() = default;
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    void show(int done, int total);

private:
    bool shown_ = false;
};

}  // namespace tessoral
