// The worker processes: fork, a job, exit; the parent keeps at most
// `atOnce` of them running and hands each end to the caller.
#include "segments/worker_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "platform/platform.h"

namespace zerva {

namespace {

WorkerFailureHook workerFailureHook = nullptr;

// A fatal error in a worker: the files in work it inherited a note of are
// the parent's to remove, not the worker's.
[[noreturn]] void endWorkerAtOnce() {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

void redirectStandardOutput(int fd) {
    const int target = fd >= 0 ? fd : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target >= 0) dup2(target, STDOUT_FILENO);
}

[[noreturn]] void runInWorker(const WorkerJobs& jobs, uint32_t k) {
    // A worker never outlives the run that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(1);
    setFailedRunHook(endWorkerAtOnce);
    if (jobs.makesNoFiles) {
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2})
            signal(signalNumber, SIG_DFL);
    }
    redirectStandardOutput(jobs.standardOutput ? jobs.standardOutput(k) : -1);
    int status = 1;
    try {
        status = jobs.work(k);
    } catch (const StreamFailure& failure) {
        endRunOnStreamFailure(failure);  // through endWorkerAtOnce
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

void setWorkerFailureHook(WorkerFailureHook hook) { workerFailureHook = hook; }

void runWorkerJobs(const WorkerJobs& jobs) {
    std::map<pid_t, uint32_t> running;
    uint32_t next = 0;
    const uint32_t atOnce = jobs.atOnce < 1 ? 1 : jobs.atOnce;
    while (next < jobs.count || !running.empty()) {
        while (next < jobs.count && running.size() < atOnce && (!jobs.mayStart || jobs.mayStart(next))) {
            if (jobs.prepare) jobs.prepare(next);
            // What the parent has printed must not be printed again by a
            // worker's exit.
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = fork();
            if (pid < 0) fatalSystemError("fork");
            if (pid == 0) runInWorker(jobs, next);
            running[pid] = next++;
        }
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended < 0) {
            if (errno == EINTR) continue;
            fatalSystemError("waitpid");
        }
        const auto job = running.find(ended);
        if (job == running.end()) continue;
        const uint32_t k = job->second;
        running.erase(job);
        const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!succeeded && workerFailureHook) workerFailureHook(status);
        jobs.finished(k, succeeded);
    }
}

}  // namespace zerva
