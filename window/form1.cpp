#include "form1.h"

#include <QFile>
#include <QFileDialog>
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QToolTip>
#include <filesystem>

#include "bidules/checkpoint.h"

TForm1* Form1 = nullptr;

// Form1's description is form1.json beside this file, which the page reads
// too; the build compiles it in.
extern const char* const Form1Json;

const TFormDescription& Form1Description() {
    static const TFormDescription description = ReadFormDescription(Form1Json);
    return description;
}

namespace {

const char* const CheckpointFilter = "Bidules (*.bidules)";

std::string LocalName(const QString& name) { return QFile::encodeName(name).toStdString(); }

} // namespace

TForm1::TForm1(std::optional<uint32_t> seed) : Pause(PauseAfterStep), Seed(seed) {
    Build(Form1Description(), {{"FormCreate", [this](TObject* s) { FormCreate(s); }},
                               {"Button1Click", [this](TObject* s) { Button1Click(s); }}});
    Paintbox1 = static_cast<TPaintBox*>(FindComponent("Paintbox1"));
    Image1 = static_cast<TImage*>(FindComponent("Image1"));
    Button1 = static_cast<TButton*>(FindComponent("Button1"));
    Memo1 = static_cast<TMemo*>(FindComponent("Memo1"));
    // The flock draws on this window's surface, seeded or not.
    Sim.Surface = &Paintbox1->Surface;

    AskSavePath = [this] {
        return LocalName(QFileDialog::getSaveFileName(Window(), "Enregistrer les bidules",
                                                      QString(), CheckpointFilter));
    };
    AskOpenPath = [this] {
        return LocalName(QFileDialog::getOpenFileName(Window(), "Ouvrir des bidules", QString(),
                                                      CheckpointFilter));
    };
    Run.Ended = [this] {
        std::vector<std::function<void()>> waiting = std::move(AfterRun);
        AfterRun.clear();
        for (const auto& fn : waiting)
            Application->Guard(fn);
    };
    Menu = new QMenu(Window());
    AddAction("Simuler", QKeySequence(), [this] { Button1Click(nullptr); });
    AddAction("Enregistrer les bidules…", QKeySequence(Qt::CTRL | Qt::Key_S),
              [this] { SaveFlock(); });
    AddAction("Ouvrir des bidules…", QKeySequence(Qt::CTRL | Qt::Key_O), [this] { OpenFlock(); });
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), Window());
    QObject::connect(help, &QShortcut::activated, help, [this] {
        QWidget* button = Button1->Widget();
        ShowActions(button->mapToGlobal(QPoint(0, button->height())));
    });
    QWidget* surface = Paintbox1->Widget();
    surface->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(surface, &QWidget::customContextMenuRequested, surface,
                     [this, surface](const QPoint& at) { ShowActions(surface->mapToGlobal(at)); });
}

// Started from the desktop's menu, the program works in the user's home, where
// no picture lies: the copy installed beside the program stands in for it.
std::string SamplePicture(const std::string& installed) {
    namespace fs = std::filesystem;
    const std::string name = "exemple.bmp";
    std::error_code error;
    if (fs::exists(name, error) || installed.empty())
        return name;
    const fs::path copy = fs::path(installed) / name;
    return fs::exists(copy, error) ? copy.string() : name;
}

void TForm1::FormCreate(TObject*) {
    const std::filesystem::path exe(Application->ExeName());
    Image1->Picture.LoadFromFile(
        SamplePicture((exe.parent_path() / BIDULES_DATA_FROM_BIN).lexically_normal().string()));
    // The window's flock: 400 bidules in a box of its surface, the default
    // depth and settings.
    TFlockDef def;
    def.Count = 400;
    def.Width = Sim.Surface->Width;
    def.Height = Sim.Surface->Height;
    def.Seed = Seed;
    InitBidules(Sim, def);
}

void TForm1::Button1Click(TObject*) {
    if (Run.Active())
        return; // a click during a run starts nothing
    Memo1->Visible = false;
    Button1->Caption = "Continuer";
    Run.Start(StepsPerRun, Pause, [this] { Step(); });
}

void TForm1::Step() {
    SimulationStep(Sim);
    Paintbox1->Invalidate();
    if (AfterStep)
        AfterStep();
}

std::string CheckpointName(const std::string& chosen) {
    return std::filesystem::path(chosen).has_extension() ? chosen : chosen + ".bidules";
}

void TForm1::AddAction(const QString& label, const QKeySequence& keys, std::function<void()> fn) {
    auto* action = new QAction(label, Window());
    action->setShortcut(keys);
    QObject::connect(action, &QAction::triggered, action,
                     [fn = std::move(fn)] { Application->Guard(fn); });
    // On the window, so that its keys work whether or not the menu is shown.
    Window()->addAction(action);
    Menu->addAction(action);
}

void TForm1::ShowActions(const QPoint& where) {
    // "Simuler" is the button's own: offered while a click would start a run.
    Menu->actions().front()->setText(QString::fromStdString(std::string(Button1->Caption)));
    Menu->actions().front()->setEnabled(!Run.Active());
    Menu->popup(where);
}

void TForm1::Note(const std::string& text) {
    LastNote = text;
    QWidget* button = Button1->Widget();
    QToolTip::showText(button->mapToGlobal(QPoint(0, button->height())),
                       QString::fromStdString(text), button);
}

void TForm1::SaveFlock() {
    if (Run.Active()) {
        // A dialog now would save whatever step the run had reached meanwhile.
        Note("Enregistrement à la fin de la série d'étapes");
        AfterRun.push_back([this] { SaveFlock(); });
        return;
    }
    const std::string chosen = AskSavePath();
    if (chosen.empty())
        return;
    const std::string error = WriteCheckpoint(Sim.Flock, CheckpointName(chosen));
    if (!error.empty())
        Application->ShowException(error);
}

void TForm1::OpenFlock() {
    if (Run.Active()) {
        Note("Ouverture à la fin de la série d'étapes");
        AfterRun.push_back([this] { OpenFlock(); });
        return;
    }
    const std::string path = AskOpenPath();
    if (path.empty())
        return;
    // The header first: the window shows its own box and no other, and a
    // flock of another box is not read at all.
    TCheckpointInfo info;
    std::string error = ReadCheckpointInfo(path, info);
    const auto box = [](int32_t w, int32_t h, int32_t d) {
        return std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(d);
    };
    const std::string own = box(Sim.Surface->Width, Sim.Surface->Height, DefaultFieldDepth);
    if (error.empty() && box(info.Width, info.Height, info.Depth) != own)
        error = path + ": its box is " + box(info.Width, info.Height, info.Depth) +
                " pixels, the window's " + own;
    TFlock flock;
    if (error.empty())
        error = ReadCheckpoint(path, flock);
    if (!error.empty()) {
        Application->ShowException(error);
        return;
    }
    // How the window steps its flock (Sim.Step) stays as it was.
    Sim.Flock = std::move(flock);
    DrawFlock(Sim.Flock, *Sim.Surface, Sim.Frame);
    Paintbox1->Invalidate();
    Memo1->Visible = false;
    Button1->Caption = "Continuer";
    if (AfterOpen)
        AfterOpen();
}
