/*
 * Brings the board up in two stages, then runs an endless loop that serves the MP link.
 * brd_pri_flag picks the personality in both stages and again on every pass, while MainLoopState
 * carries the pass count and the sleep period from start-up into the loop. The clock is a
 * parameter, so a single pass can run without real time.
 */
#include "board/startup.h"

#include <cerrno>
#include <cstdio>

#include "gw_trace/console.h"
#include "mplink/mplink.h"
#include "mplink/personality.h"
#include "pri/pri.h"
#include "r2/r2.h"
#include "runtime/board.h"
#include "runtime/bootenv.h"
#include "runtime/dsp_loader.h"
#include "runtime/dtmf.h"
#include "runtime/fault_log.h"
#include "runtime/task_registry.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"
#include "upgrade/upgrade.h"

#if __has_include("e1_build_stamp.h")
#include "e1_build_stamp.h"
#endif
#ifndef E1_BUILD_DATE
#define E1_BUILD_DATE __DATE__
#endif
#ifndef E1_BUILD_TIME
#define E1_BUILD_TIME __TIME__
#endif

namespace {

constexpr int kFaultLogKeep = 50;

void print_banner() {
    // 27 is the ESC character: this turns on bold green, which lasts until the reset sequence in
    // the last print.
    trace_print("%c[1;32m\n\n=============================================================================\n",
                27);
    trace_print(" Start Main !!!!  Compiled date : %s,  Time: %s \n", E1_BUILD_DATE, E1_BUILD_TIME);
    trace_print("=============================================================================%c[0m\n\n", 27);
}

}  // namespace

const MainLoopClock& real_clock() {
    // Built on first use and kept until the process ends, so the returned reference stays valid.
    static const MainLoopClock clock{
        [](struct timeval* tv) { ::gettimeofday(tv, nullptr); },
        // A signal that cuts the sleep short ends it: the rest is not slept.
        [](const struct timespec& ts) { ::nanosleep(&ts, nullptr); },
    };
    return clock;
}

void startup_board(MainLoopState& st) {
    // What the lower folders reach above themselves, before anything runs.
    pri_install_mplink_hooks();
    r2_install_mplink_hooks();
    mplink_install_digit_report();
    st.pass = 0;
    WDT_Kick();
    alarm_sup_on = 0;
    print_banner();
    init_task_pid_name();
    set_task_pid_name("main");
    WDT_Kick();
    BRD_OpenDevices();
    L1_SetIndicator(255, 1);
    BRD_ReadRackSlot();
    BRD_ReadCpldVersion();
    BRD_ReadBoardId();
    WDT_Kick();
    inner_ip_setup();
    TDM_InitSwitch();
    TDM_InitSlotMaps();
    TDM_InitPortMaps();
    WDT_Kick();
    if (brd_pri_flag == 0) C5402_Boot();
    WDT_Kick();
    E1TRKM_InitVal();
    TDM_InitDspPaths();
    ACT2DSP_DtmfCmdInit();
    WDT_Kick();
    WDT_Disable();
    // Runs between the watchdog's disable and re-enable, so a slow trim needs no kicks; a nonzero
    // result gets one retry.
    if (fault_log_trim(kFaultLogKeep) != 0) fault_log_trim(kFaultLogKeep);
    WDT_KickEnable();
}

void startup_services(MainLoopState& st) {
    maint_console_init();
    if (brd_pri_flag == 0) {
        trace_print("\r-> Start R2LUMO \n");
        r2_app_init();
        WDT_Kick();
        r2_rx_tdm_clear();
        Init_SUDEX_Link();
        alarm_led_thread_start();
        thread_actpoll_start();
    } else {
        trace_print("\r=> Start KARN \n");
        Init_SUDEX_Link();
        PRI_Start();
        WDT_Kick();
    }
    // Without this the period stays zero and the loop runs with no pause.
    st.period = {0, kMainLoopPeriodNs};
    upgrade_task_init();
}

void startup(MainLoopState& st) {
    startup_board(st);
    startup_services(st);
}

void main_loop_pass(MainLoopState& st, const MainLoopClock& clock) {
    clock.now(&main_now_tv);
    BRD_UpdateUptime();
    // True on pass 0, then every 15000 passes, about 120 s at 8 ms of sleep each. At the counter's
    // wrap one gap is only 2296 passes, because 2^32 is not a multiple of 15000.
    if (st.pass % kDateLinePasses == 0) {
        char text[64];
        BRD_FormatDate(main_now_tv, text, sizeof text);
        trace_print("%s\r\n", text);
    }
    ++st.pass;
    if (brd_pri_flag == 1)
        ProcessMpLinkPri();
    else
        ProcessMpLinkR2();
    std::fflush(stdout);
    // The sleep is relative, so a pass takes its own work plus the period, and the watchdog has to
    // outlast both.
    clock.sleep(st.period);
    WDT_Kick();
}

void main_loop(MainLoopState& st, const MainLoopClock& clock) {
    for (;;) main_loop_pass(st, clock);
}

void board_main() {
    MainLoopState st;
    startup(st);
    main_loop(st, real_clock());
}
