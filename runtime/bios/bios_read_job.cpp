// The BIOS CD read job: the routine's steps keyed by its resume points, the epilogue, and the idle-skipping wait.
#include "runtime/bios/bios_read_job.h"

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/psx_cycles.h"

extern "C" {
PsxBiosReadJobStats g_psx_openbios_read_jobs;
}

namespace {

constexpr int kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kT1 = 9, kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19, kS4 = 20,
              kS5 = 21, kS6 = 22, kS7 = 23, kSp = 29, kRa = 31;

// The routine's stack frame, offsets from its $sp; the caller's argument area lies above it.
constexpr uint32_t kFrameBytes = 0x40, kFramePosition = 0x10, kFrameSaved = 0x1C, kFrameRa = 0x3C, kFrameCount = 0x48;

constexpr uint32_t kEntryCharge = 32;
constexpr uint32_t kCommandRetries = 99999, kReadRetries = 10;
constexpr uint32_t kPolling = 0xB0;  // $s1 while events are polled
constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kMaxIdleStride = 0x4000, kBusyWaitCharge = 32;

// Kernel table functions the routine calls.
constexpr uint32_t kVectorA = 0xA0, kVectorB = 0xB0;
constexpr uint32_t kSeekFn = 0x78, kReadFn = 0x7E, kTestEventFn = 0x0B, kErrorFn = 0xA1;
constexpr uint32_t kErrorClass = 0x44, kSeekRefused = 0x0B, kReadRefused = 0x0C, kReadError = 0x16, kReadFault = 0x17;
constexpr uint32_t kReadMode = 0x80;

enum Event { kDone = 0, kError = 1, kFault = 2 };

uint32_t bcd(uint32_t value) { return (value / 10) * 16 + value % 10; }

// Resume points of this routine, in the segment the routine itself returns to.
struct Routine {
    const PsxBiosReadRoutine* image;
    uint32_t segment;
    uint32_t at(uint32_t offset) const { return segment | (image->entry + offset); }
};

void call_table(CPUState* cpu, uint32_t vector, uint32_t function, uint32_t ret) {
    cpu->gpr[kT1] = function;
    cpu->gpr[kRa] = ret;
    cpu->pc = vector;
}

void seek(CPUState* cpu, const Routine& r) {
    cpu->gpr[kA0] = cpu->gpr[kSp] + kFramePosition;
    call_table(cpu, kVectorA, kSeekFn, r.at(PSX_READ_JOB_AT_SEEK_ISSUED));
}

void read(CPUState* cpu, const Routine& r) {
    cpu->gpr[kA0] = cpu->gpr[kS0];
    cpu->gpr[kA1] = cpu->read_word(cpu->gpr[kSp] + kFrameCount);
    cpu->gpr[kA2] = kReadMode;
    call_table(cpu, kVectorA, kReadFn, r.at(PSX_READ_JOB_AT_READ_ISSUED));
}

void poll(CPUState* cpu, const Routine& r, Event event, uint32_t ret_offset) {
    cpu->gpr[kA0] = cpu->read_word(r.image->event_words[event]);
    call_table(cpu, kVectorB, kTestEventFn, r.at(ret_offset));
}

void error(CPUState* cpu, const Routine& r, uint32_t code, uint32_t ret_offset) {
    cpu->gpr[kA0] = kErrorClass;
    cpu->gpr[kA1] = code;
    call_table(cpu, kVectorA, kErrorFn, r.at(ret_offset));
}

// The routine's epilogue: the caller's registers back, the result in $v0, on to the caller.
void finish(CPUState* cpu, uint32_t result) {
    g_psx_openbios_read_jobs.finished++;
    if (result == kFailed) g_psx_openbios_read_jobs.failed++;
    const uint32_t frame = cpu->gpr[kSp];
    cpu->gpr[kRa] = cpu->read_word(frame + kFrameRa);
    cpu->gpr[kV0] = result;
    for (uint32_t i = 0; i < 8; i++) cpu->gpr[kS0 + i] = cpu->read_word(frame + kFrameSaved + 4 * i);
    cpu->gpr[kSp] = frame + kFrameBytes;
    cpu->pc = cpu->gpr[kRa];
}

// Idle time may be skipped only while a poll runs the kernel's own TestEvent through the stock B-table path: then
// nothing the guest could observe happens before the next device event.
bool kernel_is_stock(CPUState* cpu, const PsxBiosReadRoutine* image) {
    const uint32_t table = image->b_table, hi = (table + 0x8000u) >> 16, lo = table & 0xFFFFu;
    const uint32_t vector[3] = {0x24080000u | image->b_dispatcher, 0x01000008u, 0};  // addiu t0,zero,disp; jr t0
    for (uint32_t i = 0; i < 3; i++)
        if (cpu->read_word(kVectorB + 4 * i) != vector[i]) return false;
    if ((cpu->read_word(table + 4 * kTestEventFn) & 0x1FFFFFFFu) != image->test_event) return false;
    // lui t0,hi; addiu t0,t0,lo; sll t2,t1,2; add t2,t2,t0; lw t2,0(t2); addiu t0,zero,0xB0; jr t2; nop
    const uint32_t dispatcher[8] = {0x3C080000u | hi, 0x25080000u | lo, 0x00095080u, 0x01485020u,
                                    0x8D4A0000u,      0x240800B0u,      0x01400008u, 0};
    for (uint32_t i = 0; i < 8; i++)
        if (cpu->read_word(image->b_dispatcher + 4 * i) != dispatcher[i]) return false;
    return true;
}

// Between two polls: time moves on to the next event the guest could see (or one busy-loop round), then interrupts
// get their chance before the poll at resume runs again.
void wait(CPUState* cpu, const Routine& r, uint32_t resume_offset) {
    const uint32_t resume = r.at(resume_offset);
    cpu->pc = resume;
    if (!psx_interrupt_delivery_needed(cpu)) {
        uint32_t cycles = kBusyWaitCharge;
        if (kernel_is_stock(cpu, r.image)) {
            cycles = psx_idle_cycles_to_next_observable_event();
            if (cycles == 0) cycles = 1;
            if (cycles > kMaxIdleStride) cycles = kMaxIdleStride;
            g_psx_openbios_read_jobs.idle_skips++;
            g_psx_openbios_read_jobs.idle_cycles_skipped += cycles;
        }
        psx_advance_cycles(cycles);  // real time, not scaled: the drive keeps its pace
    }
    psx_check_interrupts_at(cpu, resume);
}

void start(CPUState* cpu, const Routine& r) {
    g_psx_openbios_read_jobs.started++;
    const uint32_t caller_sp = cpu->gpr[kSp], frame = caller_sp - kFrameBytes;
    cpu->write_word(frame + kFrameRa, cpu->gpr[kRa]);
    for (uint32_t i = 0; i < 8; i++) cpu->write_word(frame + kFrameSaved + 4 * i, cpu->gpr[kS0 + i]);
    cpu->write_word(frame + kFrameCount, cpu->gpr[kA2]);
    // Sector to disc position: 75 frames a second, 60 seconds a minute, after the 150-frame lead-in.
    const uint32_t frames = cpu->gpr[kA1] + 150;
    cpu->write_byte(frame + kFramePosition, bcd(frames / 4500) & 0xFFu);
    cpu->write_byte(frame + kFramePosition + 1, bcd((frames % 4500) / 75));
    cpu->write_byte(frame + kFramePosition + 2, bcd(frames % 75));
    cpu->gpr[kS4] = 0x10000;
    cpu->gpr[kSp] = frame;
    cpu->gpr[kS0] = cpu->gpr[kA0];
    cpu->gpr[kS2] = kReadRetries;
    cpu->gpr[kS3] = kVectorA;
    cpu->gpr[kS1] = kCommandRetries;
    seek(cpu, r);
}

// One step at a resume point; false for an offset the job does not know.
bool step(CPUState* cpu, const Routine& r, uint32_t offset) {
    const bool result = cpu->gpr[kV0] != 0;
    uint32_t* const retries = &cpu->gpr[kS1];
    switch (offset) {
    case PSX_READ_JOB_AT_SEEK_RETRY:
        *retries = kCommandRetries;
        seek(cpu, r);
        return true;
    case PSX_READ_JOB_AT_SEEK:
        seek(cpu, r);
        return true;
    case PSX_READ_JOB_AT_SEEK_ISSUED:
        if (result) {
            *retries = kPolling;
            cpu->gpr[kS5] = cpu->gpr[kS6] = 0;
            poll(cpu, r, kDone, PSX_READ_JOB_AT_SEEK_DONE_POLLED);
        } else if (--*retries != 0) {
            seek(cpu, r);
        } else {
            error(cpu, r, kSeekRefused, PSX_READ_JOB_AT_SEEK_FAILED);
        }
        return true;
    case PSX_READ_JOB_AT_SEEK_POLL:
        poll(cpu, r, kDone, PSX_READ_JOB_AT_SEEK_DONE_POLLED);
        return true;
    case PSX_READ_JOB_AT_SEEK_DONE_POLLED:
        if (result) {
            *retries = kCommandRetries;
            cpu->gpr[kS6] = kVectorA;
            read(cpu, r);
        } else {
            poll(cpu, r, kError, PSX_READ_JOB_AT_SEEK_ERROR_POLLED);
        }
        return true;
    case PSX_READ_JOB_AT_SEEK_ERROR_POLLED:
        if (result)
            error(cpu, r, kReadRefused, PSX_READ_JOB_AT_FAILED);
        else
            wait(cpu, r, PSX_READ_JOB_AT_SEEK_POLL);
        return true;
    case PSX_READ_JOB_AT_READ:
        read(cpu, r);
        return true;
    case PSX_READ_JOB_AT_READ_ISSUED:
        if (result) {
            *retries = kPolling;
            cpu->gpr[kS6] = cpu->gpr[kS7] = 0;
            poll(cpu, r, kDone, PSX_READ_JOB_AT_READ_DONE_POLLED);
        } else if (--*retries != 0) {
            read(cpu, r);
        } else {
            error(cpu, r, kReadRefused, PSX_READ_JOB_AT_READ_FAILED);
        }
        return true;
    case PSX_READ_JOB_AT_READ_POLL:
        poll(cpu, r, kDone, PSX_READ_JOB_AT_READ_DONE_POLLED);
        return true;
    case PSX_READ_JOB_AT_READ_DONE_POLLED:
        if (result)
            finish(cpu, cpu->gpr[kS0]);
        else
            poll(cpu, r, kError, PSX_READ_JOB_AT_READ_ERROR_POLLED);
        return true;
    case PSX_READ_JOB_AT_READ_ERROR_POLLED:
        if (result) {
            cpu->gpr[kS2]--;
            error(cpu, r, kReadError, PSX_READ_JOB_AT_READ_ERROR_RETRY);
        } else {
            poll(cpu, r, kFault, PSX_READ_JOB_AT_READ_FAULT_POLLED);
        }
        return true;
    case PSX_READ_JOB_AT_READ_FAULT_POLLED:
        if (result)
            error(cpu, r, kReadFault, PSX_READ_JOB_AT_FAILED);
        else
            wait(cpu, r, PSX_READ_JOB_AT_READ_POLL);
        return true;
    case PSX_READ_JOB_AT_READ_ERROR_RETRY:
        if (cpu->gpr[kS2] != 0) {
            *retries = kCommandRetries;  // the whole seek and read again
            seek(cpu, r);
        } else {
            error(cpu, r, kReadRefused, PSX_READ_JOB_AT_RETRIES_FAILED);
        }
        return true;
    case PSX_READ_JOB_AT_SEEK_FAILED:
    case PSX_READ_JOB_AT_FAILED:
    case PSX_READ_JOB_AT_READ_FAILED:
    case PSX_READ_JOB_AT_RETRIES_FAILED:
        finish(cpu, kFailed);
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" void psx_bios_read_job(CPUState* cpu, const PsxBiosReadRoutine* image) {
    psx_cpu_charge(kEntryCharge);
    const Routine r{image, image->entry >= PSX_BIOS_ROM_BASE ? 0xA0000000u : 0x80000000u};
    const uint32_t key = cpu->pc & 0x1FFFFFFFu;
    if (key == 0 || key == image->entry) {
        if (cpu->gpr[kA1] <= PSX_READ_JOB_MAX_SECTOR) {
            start(cpu, r);
            return;
        }
    } else if (key > image->entry && step(cpu, r, key - image->entry)) {
        return;
    }
    image->routine_code(cpu);
}
