#include "form1.h"

#include <filesystem>

#include "sim.h"

TForm1* Form1 = nullptr;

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

TForm1::TForm1() {
    Build(Form1Description(),
          {{"FormCreate", [this](TObject* s) { FormCreate(s); }},
           {"Button1Click", [this](TObject* s) { Button1Click(s); }}});
    Paintbox1 = static_cast<TPaintBox*>(FindComponent("Paintbox1"));
    Image1 = static_cast<TImage*>(FindComponent("Image1"));
    Button1 = static_cast<TButton*>(FindComponent("Button1"));
    Memo1 = static_cast<TMemo*>(FindComponent("Memo1"));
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
    // The flock draws on this window's surface, seeded or not.
    Surface = &Form1->Paintbox1->Surface;
    const std::filesystem::path exe(Application->ExeName());
    Image1->Picture.LoadFromFile(
        SamplePicture((exe.parent_path() / BIDULES_DATA_FROM_BIN).lexically_normal().string()));
    InitBidules(400);
}

void TForm1::Button1Click(TObject*) {
    if (Run.Active())
        return; // a click during a run starts nothing
    Memo1->Visible = false;
    Button1->Caption = "Continuer";
    Run.Start(StepsPerRun, PauseAfterStep, [this] {
        SimulationStep();
        Paintbox1->Invalidate();
        if (AfterStep)
            AfterStep();
    });
}
