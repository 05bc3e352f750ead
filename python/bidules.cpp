// The engine as a Python module: flocks as objects that own their state, whose
// records numpy reads in place, stepped with the interpreter's lock released so
// that flocks on several threads run at once; and the sweeps of the run
// library, which the tool runs too. The arguments are built into the library's
// definitions directly, so that a flock made here is the tool's run for the
// same values, refused with the library's messages.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bidules/checkpoint.h"
#include "bidules/measures.h"
#include "bidules/run.h"
#include "bidules/run_files.h"
#include "bidules/sim.h"
#include "bidules/sweep.h"

namespace py = pybind11;

namespace {

// An error the module raises as MemoryError, with the tool's message.
struct TMemoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How long the engine may work between two looks at the interpreter's signals.
constexpr auto SignalPeriod = std::chrono::milliseconds(100);

// Runs a sweep hands an executor ahead of the first whose row it waits for,
// unless told: enough to keep a cluster busy, few enough to hold in memory.
constexpr int64_t DefaultAhead = 10000;

std::string TypeName(const py::handle& o) {
    return py::str(py::type::handle_of(o).attr("__name__"));
}

// The text of a whole number: an int, or what stands for one (numpy's
// integers); TypeError for anything else, bool included: True is no count.
std::string WholeText(const py::handle& value, const char* name) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + ": expected an int, not " + TypeName(value));
    return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
}

// A whole number from low to high, whatever its size in Python.
bool WholeIn(const std::string& text, long long low, long long high, long long& v) {
    try {
        size_t used = 0;
        v = std::stoll(text, &used);
        return used == text.size() && v >= low && v <= high;
    } catch (const std::exception&) {
        return false;
    }
}

// A whole number from low to high, or ValueError: "count: '0' is not a whole
// number from 1 to 2147483647" (high < 0: "of LOW or more").
long long Whole(const py::handle& value, const char* name, long long low, long long high) {
    const std::string text = WholeText(value, name);
    long long v = 0;
    if (!WholeIn(text, low, high < 0 ? std::numeric_limits<long long>::max() : high, v))
        throw py::value_error(
            std::string(name) + ": '" + text + "' is not a whole number " +
            (high < 0 ? "of " + std::to_string(low) + " or more"
                      : "from " + std::to_string(low) + " to " + std::to_string(high)));
    return v;
}

// The text of a setting's value: an int as written, a float as its shortest
// decimal text (its repr), which the tool reads as the same number the user
// typed, and a str as it is.
std::string SettingValueText(const py::handle& value, const std::string& name) {
    if (PyBool_Check(value.ptr()))
        throw py::type_error(name + ": expected a number, not bool");
    if (PyLong_Check(value.ptr()))
        return py::str(value);
    if (PyFloat_Check(value.ptr()))
        return py::repr(value);
    if (PyUnicode_Check(value.ptr()))
        return value.cast<std::string>();
    throw py::type_error(name + ": expected a number, not " + TypeName(value));
}

// close_distance -> close-distance.
std::string ToolName(std::string name) {
    for (char& c : name)
        if (c == '_')
            c = '-';
    return name;
}
std::string PythonName(std::string name) {
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

bool KnownSetting(const std::string& toolName) {
    for (const TSettingInfo& i : SettingInfos())
        if (toolName == i.Name)
            return true;
    return false;
}

std::string UnknownSetting(const std::string& name) {
    return "unknown setting '" + name + "' (bidules.SETTINGS lists them)";
}

// Applies keyword settings to s, all or none: ValueError with the tool's
// message for an unknown name or a bad value.
void ApplySettings(TSettings& s, const py::kwargs& settings) {
    TSettings next = s;
    for (const auto& [key, value] : settings) {
        const std::string name = py::str(key);
        const std::string tool = ToolName(name);
        if (!KnownSetting(tool))
            throw py::value_error(UnknownSetting(name));
        const std::string why = SetSetting(next, tool, SettingValueText(value, name));
        if (!why.empty())
            throw py::value_error(why);
    }
    s = next;
}

py::object SettingValue(const TSettings& s, const TSettingInfo& i) {
    const std::string text = SettingText(s, i.Name);
    if (std::string(i.Name) == "neighbour-room")
        return py::int_(std::stol(text));
    return py::float_(std::strtod(text.c_str(), nullptr));
}

py::dict SettingsDict(const TSettings& s) {
    py::dict d;
    for (const TSettingInfo& i : SettingInfos())
        d[py::str(PythonName(i.Name))] = SettingValue(s, i);
    return d;
}

// Runs work(stop) on a thread of its own with the interpreter's lock released,
// while this thread looks at the interpreter's signals every SignalPeriod: a
// handler that raised (Ctrl-C's KeyboardInterrupt) sets stop, and is raised
// here once work has returned.
template <class TWork> void RunWatched(TWork&& work) {
    std::atomic<int> stop{0};
    bool raised = false;
    {
        py::gil_scoped_release release;
        std::mutex m;
        std::condition_variable finished;
        bool done = false;
        std::thread worker([&] {
            work(stop);
            std::lock_guard<std::mutex> hold(m);
            done = true;
            finished.notify_all();
        });
        std::unique_lock<std::mutex> hold(m);
        while (!finished.wait_for(hold, SignalPeriod, [&] { return done; })) {
            hold.unlock();
            {
                py::gil_scoped_acquire acquire;
                raised = PyErr_CheckSignals() != 0;
            }
            hold.lock();
            if (raised) {
                stop = 1;
                break;
            }
        }
        hold.unlock();
        worker.join();
    }
    if (raised)
        throw py::error_already_set();
}

// The canvas's pixels as rows of RGB or RGBA bytes, as the PNG has them.
py::array_t<uint8_t> CanvasArray(const TCanvas& canvas, bool alpha) {
    const py::ssize_t w = canvas.Width(), h = canvas.Height(), k = alpha ? 4 : 3;
    py::array_t<uint8_t> image({h, w, k});
    uint8_t* out = image.mutable_data();
    const std::vector<TColor>& pixels = canvas.Pixels();
    for (py::ssize_t y = 0; y < h; ++y)
        for (py::ssize_t x = 0; x < w; ++x, out += k) {
            const TColor c = pixels[size_t(y * w + x)];
            const bool drawn = c != clUndrawn;
            out[0] = drawn ? GetRValue(c) : 0;
            out[1] = drawn ? GetGValue(c) : 0;
            out[2] = drawn ? GetBValue(c) : 0;
            if (alpha)
                out[3] = drawn ? 255 : 0;
        }
    return image;
}

// A box given as (width, height, depth), each side from 1 to MaxFieldSide.
void ReadSize(const py::handle& size, int32_t& width, int32_t& height, int32_t& depth) {
    if (!py::isinstance<py::sequence>(size) || py::isinstance<py::str>(size))
        throw py::type_error("size: expected (width, height, depth), not " + TypeName(size));
    const py::sequence s = py::reinterpret_borrow<py::sequence>(size);
    if (s.size() != 3)
        throw py::value_error("size: expected (width, height, depth), not " +
                              std::to_string(s.size()) + " numbers");
    const std::string text[3] = {WholeText(s[0], "size"), WholeText(s[1], "size"),
                                 WholeText(s[2], "size")};
    long long side[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
        if (!WholeIn(text[k], 1, MaxFieldSide, side[k]))
            throw py::value_error("size: '" + text[0] + "x" + text[1] + "x" + text[2] +
                                  "' is not WIDTHxHEIGHTxDEPTH, each from 1 to " +
                                  std::to_string(MaxFieldSide));
    width = int32_t(side[0]);
    height = int32_t(side[1]);
    depth = int32_t(side[2]);
}

// A failure of the run library's as the exception that says it.
void Raise(const TOutcome& outcome) {
    switch (outcome.Kind) {
    case TFailKind::None:
        return;
    case TFailKind::NoMemory:
        throw TMemoryError(outcome.Message);
    case TFailKind::BadValue:
    case TFailKind::Unreadable:
        throw py::value_error(outcome.Message);
    default:
        throw std::runtime_error(outcome.Message);
    }
}

// A sweep's failure, with the failed runs' reasons as the exception's notes,
// which a traceback shows: the module prints nothing of its own.
void RaiseWithNotes(const TOutcome& outcome, const std::vector<std::string>& notes) {
    if (outcome.Kind != TFailKind::RunsFailed || notes.empty())
        return Raise(outcome);
    py::object error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(outcome.Message);
    if (py::hasattr(error, "add_note"))
        for (const std::string& note : notes)
            error.attr("add_note")(note);
    PyErr_SetObject(PyExc_RuntimeError, error.ptr());
    throw py::error_already_set();
}

class TPyFlock {
  public:
    // A flock seeded as the tool seeds it for --count, --size, --seed and --set.
    static std::unique_ptr<TPyFlock> Seeded(const py::handle& count, const py::handle& size,
                                            const py::handle& seed, const py::kwargs& settings) {
        TRunDef plan;
        plan.Shape.Count = int32_t(Whole(count, "count", 1, std::numeric_limits<int32_t>::max()));
        ReadSize(size, plan.Shape.Width, plan.Shape.Height, plan.Shape.Depth);
        plan.Shape.Seed =
            seed.is_none() ? rtl::ClockSeed()
                           : uint32_t(Whole(seed, "seed", 0, std::numeric_limits<uint32_t>::max()));
        ApplySettings(plan.Shape.Settings, settings);
        Raise(Settle(plan));
        Raise(CheckMemory(plan));
        auto made = std::make_unique<TPyFlock>();
        TFlock& f = made->Flock;
        try {
            py::gil_scoped_release release;
            SeedFlock(f, FlockDefOf(plan.Shape));
        } catch (const std::invalid_argument& e) {
            throw py::value_error("cannot seed " + plan.Describe() + ": " + e.what());
        } catch (const std::bad_alloc&) {
            throw TMemoryError("cannot seed " + plan.Describe() + ": the memory cannot hold it");
        }
        return made;
    }

    // The flock of a checkpoint, as the tool's --resume reads it.
    static std::unique_ptr<TPyFlock> Loaded(const py::handle& path) {
        const std::string name = PathText(path);
        TRunDef plan;
        plan.Resume = name;
        int opened = 0, error = 0;
        TOutcome settled;
        {
            // Off the interpreter's lock: a slow disk holds up no other thread.
            py::gil_scoped_release release;
            // A pipe's open would wait for a writer: without one it does not,
            // and the checkpoint's reader refuses what is not a regular file.
            opened = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            error = errno;
            if (opened >= 0) {
                close(opened);
                settled = Settle(plan);
                if (!settled.Failed())
                    settled = CheckMemory(plan);
            }
        }
        // A file that cannot be opened is the system's error, as open() raises it.
        if (opened < 0) {
            errno = error;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::str(name).ptr());
            throw py::error_already_set();
        }
        Raise(settled);
        auto made = std::make_unique<TPyFlock>();
        std::string why;
        try {
            py::gil_scoped_release release;
            why = ReadCheckpoint(name, made->Flock);
        } catch (const std::bad_alloc&) {
            throw TMemoryError("cannot resume " + plan.Describe() + ": the memory cannot hold it");
        }
        if (!why.empty())
            throw py::value_error(why);
        return made;
    }

    std::unique_ptr<TPyFlock> Copy() {
        auto twin = std::make_unique<TPyFlock>();
        try {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(Lock);
            twin->Flock = Flock;
        } catch (const std::bad_alloc&) {
            throw TMemoryError("cannot copy " + Describe() + ": the memory cannot hold it");
        }
        return twin;
    }

    void Step(const py::handle& n, const py::handle& threadCount) {
        const int32_t threads = int32_t(Whole(threadCount, "threads", 1, MaxThreads));
        const std::string text = WholeText(n, "n");
        int64_t steps = Whole(n, "n", 0, -1);
        bool raised = false, beyond = false;
        int64_t from = 0;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(Lock);
            // A flock past the last step a checkpoint holds could not be saved
            // and loaded back: refused before any step, under the lock, so that
            // steps made meanwhile on another thread count too.
            from = Flock.Steps;
            beyond = steps > MaxCheckpointSteps - from;
            if (beyond)
                steps = 0;
            // A small flock's updates are faster on this thread alone.
            const std::unique_ptr<TFlockWorkers> workers =
                steps > 0 ? StepWorkers(Flock.BiduleCount, threads) : nullptr;
            auto last = std::chrono::steady_clock::now();
            for (int64_t k = 0; k < steps; ++k) {
                StepOnce(workers.get());
                // A long call still answers Ctrl-C: the steps made stay made.
                if (k + 1 < steps && std::chrono::steady_clock::now() - last >= SignalPeriod) {
                    py::gil_scoped_acquire acquire;
                    if (PyErr_CheckSignals() != 0) {
                        raised = true;
                        break;
                    }
                    last = std::chrono::steady_clock::now();
                }
            }
        }
        if (beyond)
            throw py::value_error("n: " + text + " steps from step " + std::to_string(from) +
                                  " would pass step " + std::to_string(MaxCheckpointSteps) +
                                  ", the last a checkpoint holds");
        if (raised)
            throw py::error_already_set();
    }

    // The flock now and after every `every`-th of `steps` steps, copied:
    // what a trajectory is made of, which the live views are not.
    py::dict Record(const py::object& self, const py::handle& steps, const py::handle& every,
                    const py::handle& threads) {
        const int64_t n = Whole(steps, "steps", 0, -1), k = Whole(every, "every", 1, -1);
        const int64_t frames = n / k + 1;
        const py::ssize_t count = Flock.BiduleCount;
        py::array_t<int64_t> at(frames);
        py::array_t<float> positions({py::ssize_t(frames), count, py::ssize_t(3)});
        py::array_t<float> velocities({py::ssize_t(frames), count, py::ssize_t(3)});
        int64_t* step = at.mutable_data();
        float* p = positions.mutable_data();
        float* v = velocities.mutable_data();
        const auto keep = [&](int64_t frame) {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(Lock);
            step[frame] = Flock.Steps;
            float* pf = p + frame * count * 3;
            float* vf = v + frame * count * 3;
            for (py::ssize_t i = 0; i < count; ++i) {
                const TBidule& b = Flock.Bidules[size_t(i + 1)];
                pf[3 * i] = b.X, pf[3 * i + 1] = b.Y, pf[3 * i + 2] = b.Z;
                vf[3 * i] = b.VX, vf[3 * i + 1] = b.VY, vf[3 * i + 2] = b.VZ;
            }
        };
        keep(0);
        for (int64_t frame = 1; frame < frames; ++frame) {
            self.attr("step")(k, threads);
            keep(frame);
        }
        if (n % k != 0)
            self.attr("step")(n % k, threads);
        py::dict out;
        out["step"] = at;
        out["positions"] = positions;
        out["velocities"] = velocities;
        return out;
    }

    // The first `count` records, x y z vx vy vz each, read in place.
    py::array_t<float> Records(const py::object& self, size_t first) {
        const int32_t n = Flock.BiduleCount;
        auto* base = reinterpret_cast<float*>(Flock.Bidules.data() + 1) + first;
        py::array_t<float> view({py::ssize_t(n), py::ssize_t(3)},
                                {py::ssize_t(sizeof(TBidule)), py::ssize_t(sizeof(float))}, base,
                                self);
        // Without a writable base, numpy cannot be talked into writing either.
        py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
        return view;
    }

    py::dict Measures() {
        TMeasures m;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(Lock);
            m = MeasureFlock(Measurer, Flock, Flock.Steps, LastStepCounts(Flock));
        }
        const std::vector<double> values = MeasureValues(m);
        const std::vector<std::string>& names = MeasureNames();
        py::dict d;
        // The whole numbers from the engine's integers: a double would round
        // the steps past 2^53, and cannot hold a count near 2^63.
        for (size_t k = 0; k < names.size(); ++k)
            d[py::str(names[k])] = WholeMeasure(k) ? py::object(py::int_(WholeMeasureValue(m, k)))
                                                   : py::object(py::float_(values[k]));
        return d;
    }

    void Set(const py::kwargs& settings) {
        TSettings next = Flock.Settings;
        ApplySettings(next, settings);
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(Lock);
        Flock.Settings = next;
    }

    void Save(const py::handle& path) {
        const std::string name = PathText(path);
        std::string why;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(Lock);
            why = WriteCheckpoint(Flock, name);
        }
        if (!why.empty())
            OSErrorOf(why);
    }

    py::array_t<uint8_t> Image(bool alpha) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(Lock);
        Draw();
        py::gil_scoped_acquire acquire;
        return CanvasArray(Surface->Canvas, alpha);
    }

    py::bytes Png() {
        std::string bytes, error;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> hold(Lock);
            Draw();
            char* data = nullptr;
            size_t size = 0;
            FILE* f = open_memstream(&data, &size);
            if (f == nullptr)
                throw std::bad_alloc();
            const bool written = WritePng(f, Surface->Canvas, error);
            std::fclose(f);
            if (written)
                bytes.assign(data, size);
            std::free(data);
        }
        if (!error.empty())
            throw std::runtime_error(error);
        return py::bytes(bytes);
    }

    // What the properties read, taken under the lock: a step made on another
    // thread is seen whole or not at all.
    struct TGlance {
        int64_t Steps = 0;
        float CentreX = 0, CentreY = 0, CentreZ = 0;
        TSettings Settings;
    };
    TGlance Glance() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(Lock);
        return {Flock.Steps, Flock.CentreX, Flock.CentreY, Flock.CentreZ, Flock.Settings};
    }

    std::string Describe() const {
        return std::to_string(Flock.BiduleCount) + " bidules in " +
               std::to_string(Flock.FieldWidth) + "x" + std::to_string(Flock.FieldHeight) + "x" +
               std::to_string(Flock.FieldDepth);
    }

    TFlock Flock;

  private:
    [[noreturn]] static void OSErrorOf(const std::string& why) {
        PyErr_SetString(PyExc_OSError, why.c_str());
        throw py::error_already_set();
    }

    static std::string PathText(const py::handle& path) {
        const py::object text = py::module_::import("os").attr("fspath")(path);
        if (!py::isinstance<py::str>(text))
            throw py::type_error("path: expected a str or os.PathLike of one, not bytes");
        return text.cast<std::string>();
    }

    void StepOnce(TFlockWorkers* workers) {
        TStepDef def;
        def.Workers = workers;
        // Counting costs next to nothing and lets measures() give the step's counts.
        def.Counting = true;
        StepFlock(Flock, def);
        Drawn = false;
    }

    // The surface as the tool's PNG would show the flock now: at the seeding,
    // the glyphs over nothing; past it, the box cleared and every glyph.
    void Draw() {
        if (Surface && Drawn && DrawnAt == Flock.Steps)
            return;
        const int64_t pixels = int64_t(Flock.FieldWidth) * Flock.FieldHeight;
        if (pixels > MaxSurfacePixels)
            throw std::length_error("cannot draw " + Describe() + ": its surface has more than " +
                                    std::to_string(MaxSurfacePixels) + " pixels");
        if (!Surface || Flock.Steps == 0)
            Surface = std::make_unique<TSurface>(Flock.FieldWidth, Flock.FieldHeight);
        if (Flock.Steps == 0)
            for (int32_t i = 1; i <= Flock.BiduleCount; ++i)
                DrawBidule(Flock, Surface->Canvas, i);
        else
            DrawFlock(Flock, *Surface, Frame);
        Drawn = true;
        DrawnAt = Flock.Steps;
    }

    std::mutex Lock; // held by whatever reads or changes the flock off the interpreter's lock
    TMeasurer Measurer;
    std::unique_ptr<TSurface> Surface;
    TFrame Frame;
    bool Drawn = false;
    int64_t DrawnAt = -1;
};

// The seeds of a sweep given as an int, ints (runs of consecutive seeds kept
// as ranges, so that range(1, 1000001) is one item) or the seed list's text.
void AddSeedsOf(TSweepDef& d, const py::handle& seeds) {
    const auto add = [&](uint32_t first, uint32_t last) {
        if (!AddSeeds(d, first, last))
            throw py::value_error("seeds: more than " + std::to_string(MaxRuns) + " seeds");
    };
    if (PyUnicode_Check(seeds.ptr())) {
        const std::string why = AddSeedsText(d, seeds.cast<std::string>());
        if (!why.empty())
            throw py::value_error("seeds: " + why);
        return;
    }
    const long long top = std::numeric_limits<uint32_t>::max();
    if (PyLong_Check(seeds.ptr()) && !PyBool_Check(seeds.ptr())) {
        const uint32_t seed = uint32_t(Whole(seeds, "seeds", 0, top));
        add(seed, seed);
        return;
    }
    if (!py::isinstance<py::iterable>(seeds))
        throw py::type_error("seeds: expected ints, not " + TypeName(seeds));
    bool open = false;
    uint32_t first = 0, last = 0;
    for (const py::handle item : seeds) {
        const uint32_t v = uint32_t(Whole(item, "seeds", 0, top));
        if (open && last != UINT32_MAX && v == last + 1) {
            last = v;
            continue;
        }
        if (open)
            add(first, last);
        open = true;
        first = last = v;
    }
    if (!open)
        throw py::value_error("seeds: no seed given");
    add(first, last);
}

// A sweep's rows as pandas takes them: a dict a row, with the columns'
// values as the summary's numbers; the rows alone without pandas.
py::object SweepFrame(const std::vector<std::string>& columns, const std::vector<TSweepRow>& rows) {
    py::list records;
    for (const TSweepRow& row : rows) {
        py::dict r;
        size_t c = 0;
        r[py::str(columns[c++])] = row.Run;
        r[py::str(columns[c++])] = row.Seed;
        for (const auto& [name, text] : row.Varying) {
            TSettings s = DefaultSettings();
            SetSetting(s, name, text);
            for (const TSettingInfo& i : SettingInfos())
                if (name == i.Name)
                    r[py::str(columns[c])] = SettingValue(s, i);
            ++c;
        }
        for (size_t m = 0; m < row.Last.size(); ++m) {
            // The rows' measures start at MeasureNames' second column.
            r[py::str(columns[c++])] = WholeMeasure(m + 1) && !std::isnan(row.Last[m])
                                           ? py::object(py::int_(int64_t(row.Last[m])))
                                           : py::object(py::float_(row.Last[m]));
            r[py::str(columns[c++])] = row.Mean[m];
        }
        records.append(r);
    }
    try {
        const py::module_ pandas = py::module_::import("pandas");
        py::list names;
        for (const std::string& c : columns)
            names.append(c);
        return pandas.attr("DataFrame").attr("from_records")(records, py::arg("columns") = names);
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError))
            throw;
    }
    return records;
}

// A run of a sweep as the task an executor carries to wherever it runs: a dict
// of plain values, which any pickler takes.
py::dict TaskDefinition(const TSweepTask& t) {
    py::dict d;
    d["run"] = t.Run;
    d["seed"] = t.Seed;
    d["count"] = t.Count;
    d["size"] = py::make_tuple(t.Width, t.Height, t.Depth);
    d["steps"] = t.Steps;
    py::dict settings;
    for (const auto& [name, text] : t.Settings)
        settings[py::str(name)] = text;
    d["settings"] = settings;
    return d;
}

// The task itself: the run of a definition, its row's last values and means,
// with the interpreter's lock released while it steps. (0, "", last, means)
// when done, else the kind of failure (a TFailKind, as a number) and why.
py::tuple RunTask(const py::dict& d) {
    TSweepTask t;
    const py::tuple size = d["size"].cast<py::tuple>();
    t.Run = d["run"].cast<int64_t>();
    t.Seed = d["seed"].cast<uint32_t>();
    t.Count = d["count"].cast<int32_t>();
    t.Width = size[0].cast<int32_t>();
    t.Height = size[1].cast<int32_t>();
    t.Depth = size[2].cast<int32_t>();
    t.Steps = d["steps"].cast<int64_t>();
    for (const auto& [name, text] : d["settings"].cast<py::dict>())
        t.Settings.emplace_back(py::str(name), py::str(text));
    TSweepRow row;
    TOutcome outcome;
    RunWatched([&](const std::atomic<int>& stop) {
        outcome = RunSweepTask(
            t, [&] { return stop.load(std::memory_order_relaxed) != 0; }, row);
    });
    return py::make_tuple(int(outcome.Kind), outcome.Message, row.Last, row.Mean);
}

// The result of an executor's future. The interpreter's signals are looked at
// every SignalPeriod meanwhile: a signal that another thread takes (the
// executor's, the caller's) does not wake the wait, and Ctrl-C would go unseen.
py::object Awaited(const py::object& future) {
    const double period = std::chrono::duration<double>(SignalPeriod).count();
    for (;;) {
        try {
            return future.attr("result")(py::arg("timeout") = period);
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_TimeoutError) || future.attr("done")().cast<bool>())
                throw;
        }
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// The sweep's runs as tasks on `executor`, at most `ahead` submitted beyond the
// first whose row is not yet taken; the rows taken in the runs' order, so that
// they are the threads' rows. An exception while waiting (Ctrl-C among them)
// cancels the tasks not yet started and is raised again.
std::vector<TSweepRow> SweepOn(const TSweepDef& d, const py::object& executor, int64_t ahead) {
    std::vector<TSweepTask> tasks;
    Raise(SweepTasks(d, tasks));
    const py::object task = py::module_::import("bidules").attr("_run");
    const py::object submit = executor.attr("submit");
    std::vector<TSweepRow> rows;
    std::vector<int64_t> failed;
    std::vector<std::string> failures;
    std::deque<py::object> pending;
    size_t next = 0;
    try {
        for (size_t k = 0; k < tasks.size(); ++k) {
            for (; next < tasks.size() && int64_t(next - k) < ahead; ++next)
                pending.push_back(submit(task, TaskDefinition(tasks[next])));
            const py::tuple result = Awaited(pending.front());
            pending.pop_front();
            const TOutcome outcome{TFailKind(result[0].cast<int>()), result[1].cast<std::string>()};
            if (outcome.Failed()) {
                failures.push_back(RunLabel(tasks[k]) + " failed: " + outcome.Message);
                failed.push_back(tasks[k].Run);
                continue;
            }
            TSweepRow row;
            row.Run = tasks[k].Run;
            row.Seed = tasks[k].Seed;
            row.Varying = tasks[k].Varying;
            row.Last = result[2].cast<std::vector<double>>();
            row.Mean = result[3].cast<std::vector<double>>();
            rows.push_back(std::move(row));
        }
    } catch (const py::error_already_set&) {
        for (const py::object& f : pending)
            f.attr("cancel")();
        throw;
    }
    if (!failed.empty())
        RaiseWithNotes(FailedRuns(failed, int64_t(tasks.size())), failures);
    return rows;
}

py::object Sweep(const py::handle& seeds, const py::handle& settings, const py::handle& steps,
                 const py::handle& count, const py::handle& jobs, const py::handle& size,
                 const py::handle& executor) {
    TSweepDef d;
    AddSeedsOf(d, seeds);
    d.Steps = Whole(steps, "steps", 0, -1);
    d.Count = int32_t(Whole(count, "count", 1, std::numeric_limits<int32_t>::max()));
    if (!size.is_none())
        ReadSize(size, d.Width, d.Height, d.Depth);
    d.Jobs = jobs.is_none() ? DefaultThreads() : int32_t(Whole(jobs, "jobs", 1, MaxJobs));
    d.Threads = DefaultThreads();
    if (!settings.is_none()) {
        if (!py::isinstance<py::dict>(settings))
            throw py::type_error("settings: expected a dict, not " + TypeName(settings));
        for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(settings)) {
            const std::string name = py::str(key);
            const std::string tool = ToolName(name);
            if (!KnownSetting(tool))
                throw py::value_error(UnknownSetting(name));
            std::vector<std::string> values;
            if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value) ||
                py::isinstance(value, py::module_::import("builtins").attr("range"))) {
                for (const py::handle v : value)
                    values.push_back(SettingValueText(v, name));
                if (values.empty())
                    throw py::value_error("settings: " + name + " has no value");
            } else {
                values.push_back(SettingValueText(value, name));
            }
            // close_distance and close-distance are one setting.
            for (const auto& given : d.Sets)
                if (given.first == tool)
                    throw py::value_error("settings: " + name + " is given twice");
            d.Sets.emplace_back(tool, std::move(values));
        }
    }
    const std::vector<std::string> columns = SweepColumns(d);
    if (!executor.is_none()) {
        if (!py::hasattr(executor, "submit"))
            throw py::type_error("executor: expected a concurrent.futures.Executor, not " +
                                 TypeName(executor));
        return SweepFrame(columns, SweepOn(d, py::reinterpret_borrow<py::object>(executor),
                                           jobs.is_none() ? DefaultAhead : d.Jobs));
    }
    std::vector<TSweepRow> rows;
    std::vector<std::string> failures;
    TOutcome outcome;
    RunWatched([&](const std::atomic<int>& stop) {
        TSweepHooks hooks;
        hooks.Cancelled = [&] { return stop.load(std::memory_order_relaxed) != 0; };
        hooks.Row = [&](const TSweepRow& row) { rows.push_back(row); };
        hooks.RunFailed = [&](const TSweepTask& task, const TOutcome& why) {
            failures.push_back(RunLabel(task) + " failed: " + why.Message);
        };
        outcome = RunSweep(d, hooks);
    });
    RaiseWithNotes(outcome, failures);
    return SweepFrame(columns, rows);
}

} // namespace

PYBIND11_MODULE(bidules, m) {
    m.doc() = "The flock of bidules: seed, step, measure, draw and keep flocks, exactly as the "
              "bidules-cli tool runs them.";
    m.attr("__version__") = BIDULES_VERSION;
    // The signatures are written in the docstrings, with the types the
    // arguments take, which pybind11 would show as "object".
    py::options options;
    options.disable_function_signatures();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const TMemoryError& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const std::length_error& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    py::dict table;
    for (const TSettingInfo& i : SettingInfos()) {
        py::dict d;
        d["name"] = i.Name;
        d["unit"] = i.Unit;
        TSettings s = DefaultSettings();
        d["default"] = SettingValue(s, i);
        SetSetting(s, i.Name, i.Low);
        d["low"] = SettingValue(s, i);
        SetSetting(s, i.Name, i.High);
        d["high"] = SettingValue(s, i);
        d["meaning"] = i.Meaning;
        table[py::str(PythonName(i.Name))] = d;
    }
    m.attr("SETTINGS") = table;
    m.attr("MEASURES") = py::cast(MeasureNames());

    py::class_<TPyFlock>(m, "Flock", R"(A flock of bidules in a box, seeded as bidules-cli seeds it.

Flock(count=400, size=(750, 500, 250), seed=None, **settings)

count: the number of bidules, 1 or more, as many as the box has cells.
size: the box (width, height, depth) in pixels; the surface is width x height.
seed: the generator's seed, 0 to 4294967295; None takes one from the clock
    (flock.seed tells it).
settings: the rules' settings by name, with '_' for the tool's '-'
    (close_distance=14); bidules.SETTINGS lists them with their units and
    ranges. A float is taken as its shortest decimal text (its repr), which is
    what the tool reads from the same text.

For the same arguments the flock is the tool's run of
`bidules-cli --count N --size WxHxD --seed S --set NAME=V`, bit for bit.
Refusals raise TypeError, ValueError or MemoryError with the tool's
message, and make no flock.)")
        .def(py::init([](const py::object& count, const py::object& size, const py::object& seed,
                         const py::kwargs& settings) {
                 return TPyFlock::Seeded(count, size, seed, settings);
             }),
             py::arg("count") = 400, py::arg("size") = py::make_tuple(750, 500, 250),
             py::arg("seed") = py::none(),
             "Flock(count: int = 400, size: tuple[int, int, int] = (750, 500, 250), seed: int | "
             "None = None, **settings: int | float | str)\n\nA seeded flock: see "
             "help(bidules.Flock).")
        .def_static("load", &TPyFlock::Loaded, py::arg("path"),
                    R"(load(path: str | os.PathLike) -> Flock

The flock of a checkpoint (bidules-cli --checkpoint, the window's Ctrl+S, flock.save).

It carries on, step for step, as the flock that was saved would have.
OSError when the file cannot be opened; ValueError, with the tool's message,
when it is not a sound checkpoint.)")
        .def("step", &TPyFlock::Step, py::arg("n") = 1, py::arg("threads") = 1,
             R"(step(n: int = 1, threads: int = 1) -> None

Makes n steps (every bidule updated, then the centre formed).

threads: 1 to 64 threads that update a flock of 20000 bidules or more (a
    smaller one is updated on one thread, which is faster there); the flock
    is the same to the bit for any number.

The interpreter's lock is released meanwhile, so that flocks stepped on
several threads run at once. Ctrl-C stops a long call between two steps,
with the steps made kept.)")
        .def(
            "record",
            [](py::object self, const py::handle& steps, const py::handle& every,
               const py::handle& threads) {
                return self.cast<TPyFlock&>().Record(self, steps, every, threads);
            },
            py::arg("steps"), py::arg("every") = 1, py::arg("threads") = 1,
            R"(record(steps: int, every: int = 1, threads: int = 1) -> dict

Makes `steps` steps as step() does and gives the trajectory: the flock as it
stands, then after every `every`-th step, copied (a later step changes none of
it). A dict of numpy arrays: "step", the step of each frame, shape (frames,);
"positions" and "velocities", float32, shape (frames, count, 3); frames is
1 + steps // every. Steps left past the last frame are made all the same.

    f = bidules.Flock(seed=7)
    t = f.record(100, every=10)   # 11 frames, steps 0, 10, ..., 100
    t["positions"][3]             # the flock at step 30)")
        .def_property_readonly(
            "positions", [](py::object self) { return self.cast<TPyFlock&>().Records(self, 0); },
            "The bidules' positions (x, y, z) in pixels: a read-only float32 array of shape "
            "(count, 3) that reads the flock's own records, without copying, as they change: "
            "every entry of a list of them is the flock as it stands now. Take a copy "
            "(numpy.array(f.positions)) or use record() to keep a step's positions.")
        .def_property_readonly(
            "velocities", [](py::object self) { return self.cast<TPyFlock&>().Records(self, 3); },
            "The bidules' velocities (vx, vy, vz) in pixels per step: a read-only float32 "
            "array of shape (count, 3) over the flock's own records, live as positions is.")
        .def_property_readonly(
            "centre",
            [](TPyFlock& f) {
                const TPyFlock::TGlance g = f.Glance();
                return py::make_tuple(g.CentreX, g.CentreY, g.CentreZ);
            },
            "The centre of the group (x, y, z) in pixels, as the rules use it.")
        .def_property_readonly(
            "steps", [](TPyFlock& f) { return f.Glance().Steps; }, "Steps made since the seeding.")
        .def_property_readonly(
            "seed", [](const TPyFlock& f) { return rtl::LastRandomSeed(f.Flock.Generator); },
            "The seed the flock was seeded with.")
        .def_property_readonly(
            "count", [](const TPyFlock& f) { return f.Flock.BiduleCount; },
            "The number of bidules.")
        .def_property_readonly(
            "size",
            [](const TPyFlock& f) {
                return py::make_tuple(f.Flock.FieldWidth, f.Flock.FieldHeight, f.Flock.FieldDepth);
            },
            "The box (width, height, depth) in pixels.")
        .def_property_readonly(
            "settings", [](TPyFlock& f) { return SettingsDict(f.Glance().Settings); },
            "The settings as a dict, by their Python names; flock.set changes them.")
        .def("set", &TPyFlock::Set,
             R"(set(**settings: int | float | str) -> None

Changes settings by name (close_distance=14), from the next step on.

All of them or none: ValueError, with the tool's message, for an unknown name
or a value out of its range.)")
        .def("measures", &TPyFlock::Measures,
             R"(measures() -> dict[str, int | float]

The flock's measures now, as a dict: the columns of bidules-cli --measures.

The rules' counts are those of the last step (zero at the seeding), the same
numbers the tool writes for this step.)")
        .def("copy", &TPyFlock::Copy,
             "copy() -> Flock\n\nA twin in memory: it carries on by itself, step for step as this "
             "flock would.")
        .def("__copy__", &TPyFlock::Copy, "The same as copy().")
        .def(
            "__deepcopy__", [](TPyFlock& f, const py::object&) { return f.Copy(); },
            "The same as copy(): a flock holds no Python objects.")
        .def("save", &TPyFlock::Save, py::arg("path"),
             R"(save(path: str | os.PathLike) -> None

Writes the flock as a checkpoint in the tool's format, whole or not at all.

bidules-cli --resume, the window's Ctrl+O and bidules.Flock.load carry on from it.)")
        .def("image", &TPyFlock::Image, py::arg("alpha") = false,
             R"(image(alpha: bool = False) -> numpy.ndarray

The surface as the tool's --png would show the flock now.

A uint8 array of shape (height, width, 3), or (height, width, 4) with alpha
set, where undrawn pixels (around the glyphs at the seeding) are transparent.)")
        .def("_repr_png_", &TPyFlock::Png)
        .def("__repr__", [](TPyFlock& f) {
            return "<bidules.Flock of " + f.Describe() + ", seed " +
                   std::to_string(rtl::LastRandomSeed(f.Flock.Generator)) + ", step " +
                   std::to_string(f.Glance().Steps) + ">";
        });

    m.def(
        "sweep", &Sweep, py::arg("seeds"), py::arg("settings") = py::none(), py::arg("steps") = 200,
        py::arg("count") = 400, py::arg("jobs") = py::none(), py::arg("size") = py::none(),
        py::arg("executor") = py::none(),
        R"(sweep(seeds, settings=None, steps=200, count=400, jobs=None, size=None, executor=None) -> pandas.DataFrame | list[dict]

The tool's sweep: one run for every seed and every combination of the settings' values.

seeds: ints (a list, a range) or the tool's text ("1-10,20").
settings: a dict of settings by name, each one value or a list of values.
jobs: runs at once, on threads; None: one a core. With an executor, the runs
    submitted ahead of the first whose row is awaited; None: 10000.
executor: None, or any concurrent.futures.Executor (ProcessPoolExecutor,
    Dask's Client.get_executor(), mpi4py.futures.MPIPoolExecutor): each run is
    a task bidules._run(definition), the definition a dict of plain values,
    that gives back the row's values. The rows are the threads' to the bit.
    Ctrl-C while waiting cancels the tasks not yet started.

One row a run, with the columns and numbers of bidules-cli --summary: run,
seed, each varying setting, then each measure's last value and mean over the
run's steps. A pandas DataFrame when pandas is installed, else a list of dicts.
A sweep whose runs fail raises RuntimeError once the others are done, on
threads or on an executor, with one note a failed run saying why.)");

    m.def("_run_task", &RunTask, py::arg("definition"),
          "_run_task(definition: dict) -> tuple\n\nA sweep's run: see bidules._run.");
    // A Python function, which picklers take by its name: an executor's
    // workers import the module and find it there.
    py::exec(R"(def _run(definition):
    """A sweep's run as an executor's task: definition is a dict (run, seed,
    count, size, steps, settings as the texts --set takes); gives back
    (kind, message, last values, means), kind 0 when the run was made."""
    return _run_task(definition)
)",
             m.attr("__dict__"));
}
