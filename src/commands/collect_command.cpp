/*
 * Carries out one collection, from the parsed options to the saved result. CollectCommand::run
 * fills a CollectContext and hands it to run_collector, which adds the configuration and takes the
 * run through its timed phases. The context and the workload status are shared by all phases: the
 * collectors are built from them, and the messages on how the run ended are worked out from them.
 * The order matters, since the collectors need the configuration, the workload is released only
 * once the executor is ready to start, and parsing and saving need the results. Failures leave as
 * exceptions, for the caller to turn into an exit status.
 */
#include "commands/collect_command.h"

#include <stdexcept>

#include <chrono>
#include <cstdio>

#include "collects/data_saver.h"
#include "collects/parallel_collect_executor.h"
#include "commands/collector_registry.h"
#include "utils/collect_options.h"
#include "utils/config.h"
#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/exceptions.h"
#include "utils/execution_timer.h"
#include "utils/params_check.h"
#include "utils/resource_guards.h"
#include "utils/signal_handle.h"
#include "utils/workload.h"

namespace ostprof::commands {

namespace {

const Logger& collect_command_logger() { return get_logger("commands.collect_command"); }

// Uses the steady clock, so a change of the system time during a collection cannot distort the
// elapsed seconds. The value has no meaning by itself; only the difference of two calls does.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "0.4" or "4": seconds with one decimal, without a trailing ".0".
std::string seconds_text(double seconds) {
    std::string text = fmt::format("{:.1f}", seconds);
    // The suffix is tested after rounding, so 3.96 becomes "4.0" and then "4", while 0.42 becomes
    // "0.4" and stays as it is.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

// One line when the profiled program ended by itself during the collection.
// Returns how a launched workload ended, when it did.
std::optional<WorkloadExit> report_target_end(const CollectContext& context, const WorkloadStatus& workload_status,
                                              double collect_seconds) {
    const std::optional<int64_t> pid = context.pid;
    if (workload_status.has_workload()) {
        // After a failed launch there is no run to report; run_collector raises the launch error
        // itself right after this call.
        if (!workload_status.launch_succeeded()) return std::nullopt;
        // Empty when no exit status is known for the workload; then nothing is printed, and
        // run_collector has no failed workload to report.
        auto exit = workload_status.exit_status();
        if (exit) std::printf("The workload %s after %s s.\n", exit->outcome().c_str(), seconds_text(exit->seconds).c_str());
        std::fflush(stdout);
        return exit;
    }
    // Reached only without a launched workload. The process is looked up under the measured
    // machine's root, and one that is still there prints nothing, as the collection then ended for
    // another reason.
    if (pid && !PidChecker(context.machine.root()).check_pid(pid, false)) {
        std::printf("Process %lld exited; collection stopped after %s s.\n", static_cast<long long>(*pid),
                    seconds_text(collect_seconds).c_str());
        std::fflush(stdout);
    }
    return std::nullopt;
}

// The one line that explains an empty collection.
std::string nothing_collected(const CollectContext& context, const WorkloadStatus& workload_status) {
    std::string why;
    // The interruption is tested first, so a run that was stopped is reported as stopped even if
    // its process has ended as well. When neither case applies, the message has no reason
    // attached.
    if (signal_handler.interrupted())
        why = " The collection was stopped before its first interval ended.";
    else if (context.pid && !PidChecker(context.machine.root()).check_pid(context.pid, false))
        why = workload_status.has_workload() ? " The workload ended before the first interval ended."
                                             : " The process ended before the first interval ended.";
    return "No data was collected." + why;
}

}  // namespace

// Expects a context that is filled in except for its configuration. It returns normally when a
// result was saved, or when only PA interval data was asked for and nothing else came in; other
// outcomes throw, some of them after a result file has been written.
void run_collector(CollectContext& context, const std::optional<std::string>& config_path,
                   WorkloadStatus& workload_status) {
    {
        ExecutionTimer::Segment phase("collect: read configuration");
        // Must come first: the memory limit below and the collectors both read context.config.
        context.config = ConfigParser(config_path).parse();
    }
    signal_handler.setup_collect_parse_handlers();
    // Both guards are locals of the whole function, so they stay in force through parsing and
    // saving and are released on return or on an exception.
    OOMGuard memory_guard(static_cast<double>(context.config.common.memory));
    UlimitManager file_limit_guard;

    // Optional so that it can be built inside the timed block below and still outlive it; the
    // collect, parse and save phases use the same executor.
    std::optional<ParallelCollectExecutor> executor;
    {
        ExecutionTimer::Segment phase("collect: open collectors");
        // The factory keeps a reference to the context, so the context has to stay alive as long
        // as the executor may build collectors.
        executor.emplace(context, collector_factory(context, workload_status.workload_event()));
        // Every interval goes to disk as it is taken.
        executor->spill_to(ResultSpill::create(context.output));
    }
    std::optional<WorkloadExit> workload_exit;
    {
        ExecutionTimer::Segment phase("collect: collect");
        const double started = monotonic_seconds();
        // The workload is let go right before the first slice, whose
        // collector alone starts on its exec.
        executor->run([&workload_status] {
            if (workload_status.has_workload()) workload_status.release();
        });
        workload_exit = report_target_end(context, workload_status, monotonic_seconds() - started);
    }
    // Tested before the spill and the empty results, so that a program that could not be started
    // is reported as that and not as a collection without data.
    if (!workload_status.launch_succeeded()) {
        throw CollectError("Failed to launch the application, exiting data collection");
    }
    // A failed write to the spill (a full disk) ended the collection: what
    // was spilled before is saved if it can be, and the run fails.
    std::optional<std::string> spill_error;
    // The error is only remembered here, because data spilled before the failure may still be
    // worth parsing and saving; it is thrown after the save.
    if (executor->spill()->failed()) {
        spill_error = fmt::format("Writing the collected data to the spill file failed ({}); the collection was stopped.",
                                  executor->spill()->error());
    }
    CollectResults& results = executor->results();
    // With nothing to rescue, the write failure is the real cause and takes precedence over the
    // general message for an empty collection.
    if (spill_error && results.all_empty()) throw CollectError(*spill_error);
    if (results.all_empty()) {
        collect_command_logger().debug("The data for macro, counting, sampling, and spe are all empty.");
        // The PA interval file is the output of such a run.
        if (context.config.pa_topology.save_pa_interval_data) {
            std::printf("No result file was written: nothing besides the PA interval data was collected.\n");
            std::fflush(stdout);
            return;
        }
        throw CollectError(nothing_collected(context, workload_status));
    }
    {
        ExecutionTimer::Segment phase("collect: parse");
        signal_handler.setup_collect_parse_handlers();
        executor->data_parse();
    }
    std::optional<std::string> saved;
    {
        ExecutionTimer::Segment phase("collect: save");
        signal_handler.setup_save_handlers();
        DataSaver saver(context);
        // The round count has to reach the saver before save is called.
        saver.set_os_sample_rounds(results.macro_rounds);
        try {
            // An empty return value means that no file was written; it is judged below, after the
            // spill error.
            saved = saver.save(results.counting, results.macro, results.sampling, results.spe);
        } catch (const CollectError& e) {
            // A save that fails for the same full disk names both failures.
            if (spill_error) throw CollectError(*spill_error + " " + e.what());
            throw;
        }
    }
    // A spill error fails the run even when the save succeeded, since the result covers only part
    // of the collection; the added sentence tells the user that a file exists all the same.
    if (spill_error) throw CollectError(*spill_error + (saved ? " The data collected before was saved." : ""));
    if (!saved) throw CollectError("No result file was written: the collected data holds no table.");
    // Checked last, so a workload that fails does not cost the user its data: the result is
    // already on disk when this error sets the exit status.
    if (workload_exit && workload_exit->failed()) {
        throw CollectError(fmt::format("The workload {}; its result was saved.", workload_exit->outcome()));
    }
}

void CollectCommand::prepare_parser(ArgumentParser& parser) { add_collect_options(parser); }

void CollectCommand::run(const ParsedArgs& args, const ArgumentParser&) {
    const std::vector<std::string> workload = args.get_list("workload");
    // The start event and the launch-success flag exist only with a workload.
    // Whatever happens below, leaving this scope stops the workload child.
    WorkloadStatus workload_status = workload.empty() ? WorkloadStatus() : WorkloadStatus::for_workload();
    // Receives the workload status as well as both options, so it must run after the status is
    // created. The pid it returns becomes the collection target, and it stays empty when there is
    // none.
    const std::optional<int64_t> pid =
        check_relative_workload_and_pid(workload, args.get_int("pid"), workload_status, target_.machine.root());

    CollectContext context;
    context.machine = target_.machine;
    context.pmu_libraries = target_.pmu_libraries;
    // An option left out takes its default here, before the check below, so defaults and user
    // values pass through the same validation.
    context.duration = args.get_int("duration").value_or(CommandLineArgument::COLLECT_DURATION);
    context.interval = args.get_double("interval").value_or(CommandLineArgument::COLLECT_INTERVAL);
    check_duration_and_interval(context.duration, context.interval);
    context.output = check_output_directory(args.get_text("output"));
    context.machine.cpu_model().x86_cpu_check();
    context.pid = pid;
    context.launched_workload = workload_status.has_workload();
    // The command line words are kept in the context, from where the collector parameters copy
    // them.
    context.command = args.words;
    context.platform = detect_platform(context.machine);
    run_collector(context, args.get_text("config"), workload_status);
}

}  // namespace ostprof::commands
