// SIGTERM and SIGINT as a descriptor that every wait of the harness's main thread polls
// beside what it waits for: a stop is seen in every state of a run, also while the local
// peer's half-close or hang-up keeps another descriptor of the same wait ready.
#pragma once

class StopSignals
{
public:
    StopSignals() = default;
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks SIGTERM and SIGINT in this thread and in every thread it starts later (a
    // tunnel's worker never sees them) and opens the descriptor. False with errno set when
    // they cannot be caught.
    bool open();
    // Readable once a stop signal is pending.
    int fd() const { return m_fd; }
    // Whether a stop came: takes a pending one off the descriptor; true from then on.
    bool stopped();

private:
    int m_fd = -1;
    bool m_stopped = false;
};
