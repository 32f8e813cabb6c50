// One whole synthetic frame through the renderer application on the
// machine's Vulkan driver, under a display with Vulkan windows (xvfb-run):
// the 10,000-command frame list of the display-list benchmark, ended by a
// full sync, walked by processDisplayLists as the host's task does (RSP
// reset, microcode identification by name, the walk), then the VI retrace's
// updateScreen; the workload thread renders the frame at the native 320 x
// 240 and the present thread shows it. Rendering to RAM is off, so the
// graphics thread only interprets and hands over. Frames run until the
// raster shader cache has built the frame's specialised pipelines before
// the timed ones.
//
// Reported: the whole frame from the list to the presented picture (the
// manual time; target under 33 ms), "rendered_ms" up to the workload
// thread's end of the frame, and the graphics thread's share (target under
// 2 ms): "graphics_ms" from the list to the hand-over, of which "list_ms" in
// processDisplayLists, and "graphics_cpu_ms" the thread's own processor time
// in it; all means over the timed frames. Each frame is rendered and
// presented before the next begins, so no frame waits for the one before
// it on the driver's queue.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "frame_list.hpp"
#include "recomp/address_space.hpp"
#include "veltra/application.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/rsp.hpp"
#include "veltra/state.hpp"
#include "veltra/vi.hpp"
#include "veltra/workload_queue.hpp"
#include "vi_registers.hpp"

using namespace veltra_bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t TextAddress = 0x1000, DataAddress = 0x2000;
constexpr char MicrocodeName[] = "RSP Gfx ucode F3DEX       fifo 1.23 Fixture Text Maker 1998\n";

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Memory {
    uint8_t* bytes = static_cast<uint8_t*>(mmap(nullptr, recomp::rdram_writable_size, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ~Memory() { munmap(bytes, recomp::rdram_writable_size); }
};

void BM_ApplicationFrame(benchmark::State& bench) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        bench.SkipWithError("no display");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("game", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        bench.SkipWithError("no Vulkan window");
        SDL_Quit();
        return;
    }
    Memory memory;
    uint8_t* rdram = memory.bytes;
    uint32_t miIntr = 0;
    // A 16-bit 320-pixel picture at the list's colour image, as the VI shows it.
    uint32_t vi[14] = {};
    Veltra::Application::Core core;
    veltra_test::showPicture16(vi, 0x100000, core);
    core.window = window;
    core.rdram = rdram;
    core.miIntrReg = &miIntr;
    core.checkInterrupts = [] {};
    Veltra::ApplicationConfiguration config;
    config.appId = "veltra-bench";
    config.useConfigurationFile = false;
    {
        Veltra::Application app(core, config);
        app.userConfig.resolution = Veltra::UserConfiguration::Resolution::Original;
        app.userConfig.displayBuffering = 1;
        app.userConfig.idleWorkActive = false;
        app.emulatorConfig.renderToRAM = false;
        app.enhancementConfig.presentationMode = Veltra::EnhancementConfiguration::PresentEarly;
        if (app.setup(0) != Veltra::Application::SetupSuccess) {
            bench.SkipWithError("the application did not set up");
        } else {
            for (uint32_t i = 0; i < sizeof(MicrocodeName) - 1; i++) rdram[(DataAddress + i) ^ 3] = MicrocodeName[i];
            uint32_t vertices = 0;
            std::vector<dl::Command> list = frameList(vertices);
            list.insert(list.end() - 1, dl::full_sync());
            plantFrame(rdram, list);

            double graphicsSeconds = 0, listSeconds = 0, graphicsCpuSeconds = 0, renderedSeconds = 0;
            auto frame = [&] {
                const Clock::time_point start = Clock::now();
                const double cpuStart = threadCpuSeconds();
                app.state->rsp->reset();
                app.interpreter->loadUCodeGBI(TextAddress, DataAddress, true);
                app.processDisplayLists(rdram, ListAddress, 0, true);
                const Clock::time_point walked = Clock::now();
                app.updateScreen();
                const Clock::time_point handedOver = Clock::now();
                graphicsCpuSeconds += threadCpuSeconds() - cpuStart;
                app.workloadQueue->waitForWorkloadId(app.state->workloadCounter);
                const Clock::time_point rendered = Clock::now();
                app.presentQueue->waitForPresentId(app.state->presentCounter);
                const Clock::time_point presented = Clock::now();
                renderedSeconds += std::chrono::duration<double>(rendered - start).count();
                graphicsSeconds += std::chrono::duration<double>(handedOver - start).count();
                listSeconds += std::chrono::duration<double>(walked - start).count();
                return std::chrono::duration<double>(presented - start).count();
            };
            // Until the specialised pipelines of the frame are built.
            for (int warm = 0; warm < 8; warm++) {
                frame();
                app.rasterShaderCache->waitForAll();
            }
            graphicsSeconds = listSeconds = graphicsCpuSeconds = renderedSeconds = 0;
            for (auto _ : bench) {
                bench.SetIterationTime(frame());
            }
            bench.counters["graphics_ms"] = 1000.0 * graphicsSeconds / double(bench.iterations());
            bench.counters["graphics_cpu_ms"] = 1000.0 * graphicsCpuSeconds / double(bench.iterations());
            bench.counters["rendered_ms"] = 1000.0 * renderedSeconds / double(bench.iterations());
            bench.counters["list_ms"] = 1000.0 * listSeconds / double(bench.iterations());
            bench.counters["commands"] = double(list.size());
        }
        app.end();
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace

BENCHMARK(BM_ApplicationFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
