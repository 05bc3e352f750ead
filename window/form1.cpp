#include "form1.h"

#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QShortcut>
#include <filesystem>

#include "bidules/checkpoint.h"

TForm1* Form1 = nullptr;

// Kept as written, one control a row: the page's tests read its texts from here.
// clang-format off
const TFormDescription& Form1Description() {
    static const TFormDescription description = {
        "Form1", "Form1", 483, 176, 780, 633, -11, "MS Sans Serif", "FormCreate",
        {
            {"Paintbox1", "TPaintBox", 10, 50, 750, 500, "", {}, -1, ""},
            {"Image1", "TImage", 10, 50, 410, 310, "", {}, -1, ""},
            {"Button1", "TButton", 280, 8, 89, 33, "Simuler ", {}, 0, "Button1Click"},
            {"Memo1", "TMemo", 432, 48, 297, 433, "",
             {
                 "On simule ici le mouvement d'un groupe d'étourneaux ",
                 "ou de poissons.",
                 "",
                 "Au départ, on a 500 \"bidules\" répartis au hasard ",
                 "dans un cube de 250 pixels de côté,",
                 "avec des vitesses aléatoires de -10 à 10 pixels par étape ",
                 "dans chaque direction.",
                 "Les bidules bleu foncé sont plus proches que les plus clairs.",
                 "",
                 "A chaque étape, chaque bidule regarde ses voisins dans un ",
                 "cube de côté 30 pixels.",
                 "",
                 "- si le plus près et à moins de 12 pixels, il modifie sa vitesse ",
                 "pour s'en éloigner.",
                 "",
                 "- sinon il prend comme vitesse la moyenne de sa vitesse",
                 "et de la moyenne de celles de ses voisins, ",
                 "et se rapproche du plus proche voisin.",
                 "",
                 "- s'il n'y a aucun voisin dans le cube de 30 pixels, il modifie sa ",
                 "vitesse pour se rapprocher du centre de gravité du groupe.",
                 "",
                 "- une fois sur 10, il accélère et change légèrement de ",
                 "direction, sinon l'ensemble se ralentit trop.",
                 "",
                 "- s'il heurte un bord, il rebondit.",
                 "",
                 "Pour accélérer la recherche des voisins, on divise le grand ",
                 "cube de 250x250x250 en cases de 10x10x10 ; ",
                 "on fait en sorte q'il n'y ait qu'un bidule par case, ",
                 "et on mémorise son numéro.",
                 " ",
             },
             1, ""},
        }};
    return description;
}
// clang-format on

namespace {

const char* const CheckpointFilter = "Bidules (*.bidules)";

std::string LocalName(const QString& name) { return QFile::encodeName(name).toStdString(); }

} // namespace

TForm1::TForm1(std::optional<uint32_t> seed) {
    Build(Form1Description(),
          {{"FormCreate", [this](TObject* s) { FormCreate(s); }},
           {"Button1Click", [this](TObject* s) { Button1Click(s); }}});
    Paintbox1 = static_cast<TPaintBox*>(FindComponent("Paintbox1"));
    Image1 = static_cast<TImage*>(FindComponent("Image1"));
    Button1 = static_cast<TButton*>(FindComponent("Button1"));
    Memo1 = static_cast<TMemo*>(FindComponent("Memo1"));
    // The flock draws on this window's surface, seeded or not.
    Sim.Surface = &Paintbox1->Surface;
    if (seed)
        rtl::FixRandomSeed(Sim.Flock.Generator, *seed);

    AskSavePath = [this] {
        return LocalName(QFileDialog::getSaveFileName(Window(), "Enregistrer les bidules",
                                                      QString(), CheckpointFilter));
    };
    AskOpenPath = [this] {
        return LocalName(QFileDialog::getOpenFileName(Window(), "Ouvrir des bidules", QString(),
                                                      CheckpointFilter));
    };
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), Window());
    QObject::connect(save, &QShortcut::activated, save,
                     [this] { Application->Guard([this] { SaveFlock(); }); });
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), Window());
    QObject::connect(open, &QShortcut::activated, open,
                     [this] { Application->Guard([this] { OpenFlock(); }); });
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
    InitBidules(Sim, 400);
}

void TForm1::Button1Click(TObject*) {
    if (Run.Active())
        return; // a click during a run starts nothing
    Memo1->Visible = false;
    Button1->Caption = "Continuer";
    Run.Start(StepsPerRun, PauseAfterStep, [this] { Step(); });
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

void TForm1::SaveFlock() {
    if (Run.Active())
        return; // as a click: a dialog now would save the step the run had reached meanwhile
    const std::string chosen = AskSavePath();
    if (chosen.empty())
        return;
    const std::string error = WriteCheckpoint(Sim.Flock, CheckpointName(chosen));
    if (!error.empty())
        Application->ShowException(error);
}

void TForm1::OpenFlock() {
    if (Run.Active())
        return;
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
    // Whatever the file says, the window counts the steps when it measures them.
    flock.CountingSteps = Sim.Flock.CountingSteps;
    Sim.Flock = std::move(flock);
    DrawFlock(Sim.Flock, *Sim.Surface, Sim.Frame);
    Paintbox1->Invalidate();
    Memo1->Visible = false;
    Button1->Caption = "Continuer";
    if (AfterOpen)
        AfterOpen();
}
