/*
 * Follows a message from the page through the channel to a command and back, and checks on which
 * thread each step happens. A message carries a key and a command name; the channel refuses it,
 * leaves it unanswered, or hands it to a command whose result returns in a JSON envelope. Replies
 * must reach the page, and release their deliverer, on the main thread, which a hand-run queue
 * plays here. Replies made on a worker therefore show up only once the test runs that queue, and
 * the tests check the page both before and after doing so.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "attendre.hpp"
#include "configuration_essai.hpp"
#include "core/canal.hpp"

namespace pondhaven {
namespace {

using test::configuration_essai;

// The main thread of these tests is the test's own: what is posted to it
// waits in a queue until the test runs it.
class FilPrincipal {
public:
    // Callable from any thread; the task waits here until the test calls executer().
    void poster(std::function<void()> tache) {
        std::lock_guard verrou(m_mutex);
        m_file.push_back(std::move(tache));
    }
    bool sur_le_fil() const { return std::this_thread::get_id() == m_id; }
    std::size_t en_attente() const {
        std::lock_guard verrou(m_mutex);
        return m_file.size();
    }
    // Runs, then releases, what was posted so far; gives how many tasks ran.
    std::size_t executer() {
        std::deque<std::function<void()>> file;
        {
            std::lock_guard verrou(m_mutex);
            // The queue is swapped out under the lock and run outside it: a task that posts again
            // would otherwise lock the same non-recursive mutex twice. What it posts waits for the
            // next call.
            file.swap(m_file);
        }
        const std::size_t n = file.size();
        // The swapped queue is destroyed when this function returns, so whatever the tasks
        // captured is let go on the calling thread. The checks on liberee_sur depend on that.
        for (auto& tache : file) tache();
        return n;
    }
    std::thread::id id() const { return m_id; }

private:
    // The thread that builds the object counts as the main one, so each test must create it on its
    // own thread.
    const std::thread::id m_id = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_file;
};

// What reached the page through one reply, and where.
struct Page {
    // Guards the fields below, since a wrong delivery could come from a worker while the test
    // reads.
    std::mutex mutex;
    std::vector<std::string> textes;
    std::vector<std::thread::id> fils;
    // Where the deliverer, which stands for an object of the main thread, was released.
    std::optional<std::thread::id> liberee_sur;

    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> recus() {
        std::lock_guard verrou(mutex);
        return textes;
    }
};

// Notes the thread on which it is destroyed. It is held through shared_ptr and cannot be copied,
// so one reply gives one destruction to record.
struct Temoin {
    explicit Temoin(Page& p) : page(p) {}
    Temoin(const Temoin&) = delete;
    Page& page;
    ~Temoin() {
        std::lock_guard verrou(page.mutex);
        page.liberee_sur = std::this_thread::get_id();
    }
};

// Builds a reply wired to the fake main thread and page. The local share of the witness goes when
// this returns, which leaves the deliverer as its holder: page.liberee_sur is therefore set when
// the last copy of the deliverer goes. Both fil and page are captured by reference and must
// outlive the reply, so tests declare them before it.
std::shared_ptr<ReponseCanal> reponse(FilPrincipal& fil, Page& page) {
    auto temoin = std::make_shared<Temoin>(page);
    return std::make_shared<ReponseCanal>(
        [temoin, &page](const std::string& texte) {
            std::lock_guard verrou(page.mutex);
            page.textes.push_back(texte);
            page.fils.push_back(std::this_thread::get_id());
        },
        [&fil](std::function<void()> tache) { fil.poster(std::move(tache)); }, [&fil] { return fil.sur_le_fil(); });
}

// What the page receives when the last holder drops a reply nobody answered. It is compared byte
// for byte, so it has to follow the channel's wording exactly.
constexpr const char* kSansReponse = R"({"err":"erreur interne : commande sans reponse"})";

TEST(Canal, LesEnveloppesRestentDuJsonMemeAvecUnTexteUtf8Invalide) {
    struct Cas {
        const char* nom;
        std::string obtenu;
        std::string attendu;
    };
    // The stray byte e9 and the cut sequence c3 each come out as ef bf bd, the UTF-8 form of the
    // replacement character U+FFFD, so the result is still valid JSON. Literals are split before
    // "fini" because f is a hexadecimal digit and would be read as part of the escape.
    const Cas cas[] = {
        {"valeur", enveloppe_ok(Json{{"a", Json::array({1, "b"})}}), R"({"ok":{"a":[1,"b"]}})"},
        {"rien", enveloppe_ok(Json(nullptr)), R"({"ok":null})"},
        {"erreur", enveloppe_erreur("acces refuse : x"), R"({"err":"acces refuse : x"})"},
        {"erreur en UTF-8 invalide",
         enveloppe_erreur("HOME ind\xe9"
                          "fini"),
         "{\"err\":\"HOME ind\xef\xbf\xbd"
         "fini\"}"},
        {"valeur en UTF-8 invalide", enveloppe_ok(Json{{"lien", "a\xc3"}}), "{\"ok\":{\"lien\":\"a\xef\xbf\xbd\"}}"},
        {"guillemets et controles", enveloppe_erreur("\"\n"), R"({"err":"\"\n"})"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(c.obtenu, c.attendu) << c.nom;
        // Matching the expected text is not enough: the strict reader must accept the envelope
        // too.
        EXPECT_TRUE(lire_json_strict(c.obtenu)) << c.nom;
    }
}

TEST(ReponseCanal, SurLeFilPrincipalLaReponsePartAussitotEtLaSecondeNeComptePas) {
    FilPrincipal fil;
    Page page;
    auto r = reponse(fil, page);
    r->livrer("premiere");
    EXPECT_EQ(page.recus(), std::vector<std::string>{"premiere"});
    // The deliverer is released as soon as it has served, while r still holds the reply.
    EXPECT_EQ(page.liberee_sur, fil.id());
    r->livrer("seconde");
    r.reset();  // given already: the last holder adds nothing
    EXPECT_EQ(fil.en_attente(), 0u);
    EXPECT_EQ(page.recus(), std::vector<std::string>{"premiere"});
}

// Two answers from a worker must queue a single task, because the first one settles the reply.
// Nothing may touch the page until the test runs the queue.
TEST(ReponseCanal, DUnOuvrierLaReponseEstConfieeAuFilPrincipal) {
    FilPrincipal fil;
    Page page;
    auto r = reponse(fil, page);
    std::thread([&] {
        r->livrer("du fil");
        r->livrer("encore");
    }).join();
    // The worker has been joined, so an empty page here means the delivery is really waiting, not
    // merely late.
    EXPECT_TRUE(page.recus().empty());
    // Still alive on purpose: releasing it on the worker would destroy a main-thread object on the
    // wrong thread.
    EXPECT_FALSE(page.liberee_sur.has_value());
    EXPECT_EQ(fil.executer(), 1u);
    EXPECT_EQ(page.recus(), std::vector<std::string>{"du fil"});
    EXPECT_EQ(page.fils, std::vector<std::thread::id>{fil.id()});
    EXPECT_EQ(page.liberee_sur, fil.id());
}

TEST(ReponseCanal, UneReponseQueToutLeMondeLacheSansRepondreDonneUneErreur) {
    struct Cas {
        const char* nom;
        bool dernier_sur_un_ouvrier;
    };
    for (const Cas& c :
         {Cas{"dernier detenteur sur le fil principal", false}, Cas{"dernier detenteur sur un ouvrier", true}}) {
        FilPrincipal fil;
        Page page;
        auto r = reponse(fil, page);
        // Moving r into the lambda makes the worker the last holder, so the error for an
        // unanswered reply is raised there. The lambda is mutable because reset() changes its
        // captured copy.
        if (c.dernier_sur_un_ouvrier)
            std::thread([r = std::move(r)]() mutable { r.reset(); }).join();
        else
            r.reset();
        // Dropped on the main thread, the reply sends its error at once and queues nothing;
        // dropped on a worker, it queues one task. The page sees the same text either way.
        EXPECT_EQ(fil.executer(), c.dernier_sur_un_ouvrier ? 1u : 0u) << c.nom;
        EXPECT_EQ(page.recus(), std::vector<std::string>{kSansReponse}) << c.nom;
        EXPECT_EQ(page.fils, std::vector<std::thread::id>{fil.id()}) << c.nom;
        EXPECT_EQ(page.liberee_sur, fil.id()) << c.nom;
    }
}

// Leaving a message unanswered is a deliberate outcome, distinct from forgetting it: neither a
// late answer nor the drop of the last holder may then produce the error envelope.
TEST(ReponseCanal, UnMessageLaisseSansReponseNeRecoitRienMemeQuandOnLeLache) {
    struct Cas {
        const char* nom;
        bool depuis_un_ouvrier;
    };
    for (const Cas& c : {Cas{"sur le fil principal", false}, Cas{"depuis un ouvrier", true}}) {
        FilPrincipal fil;
        Page page;
        auto r = reponse(fil, page);
        if (c.depuis_un_ouvrier) {
            // The worker uses r by reference, so the reply itself outlives the thread and only the
            // call is made there.
            std::thread([&] { r->laisser_sans_reponse(); }).join();
            // The deliverer waits for the main thread to be released.
            EXPECT_FALSE(page.liberee_sur.has_value()) << c.nom;
            // This one task carries no text; it just brings the release of the deliverer back to
            // the main thread.
            EXPECT_EQ(fil.executer(), 1u) << c.nom;
        } else {
            r->laisser_sans_reponse();
        }
        EXPECT_EQ(page.liberee_sur, fil.id()) << c.nom;
        r->livrer("trop tard");
        r.reset();
        EXPECT_EQ(fil.executer(), 0u) << c.nom;
        EXPECT_TRUE(page.recus().empty()) << c.nom;
    }
}

// A view of the main window whose document is one of the shell's pages,
// with its key.
struct Vue {
    // The generator returns the same key on each draw, kLongueurCle times the letter c, so the
    // tests can write the accepted key by hand.
    ClesDuCanal cles{[] { return std::string(kLongueurCle, 'c'); }};
    std::string label = "main";
    // Prepares a key, then validates it, in the order the tests use for a loaded document.
    // Messages carrying that key are accepted afterwards.
    Vue() {
        cles.preparer();
        cles.valider();
    }
    VueCanal canal() const { return {cles, "pondhaven-app://localhost/index.html", label}; }
};

// Plain concatenation without escaping: the key and the command must not contain quotes or
// backslashes, or the message stops being the JSON the case intends.
std::string message(std::string_view cle, std::string_view commande) {
    return R"({"cle":")" + std::string(cle) + R"(","cmd":")" + std::string(commande) + R"(","args":{}})";
}

// Wraps a body that needs just the call context into a synchronous command that declares no
// arguments.
Commande commande_sync(std::string nom, std::function<Resultat<Json>(const ContexteAppel&)> corps) {
    return {std::move(nom), {}, ModeCommande::Sync, [corps](const Json&, const ContexteAppel& c) { return corps(c); }};
}

// The platform's framework table and the shell's, as the channel sees them.
struct Tables {
    TableCommandes framework;
    TableCommandes commandes;
    EtatsGeres etats;
    // "plugin:app|version" is held by both tables with different answers, so the reply shows which
    // table was asked: "cadre" for the framework's, "module" for the shell's.
    Tables() {
        framework.ajouter(commande_sync("plugin:app|name", [](const ContexteAppel&) { return Json("cadre"); }));
        framework.ajouter(commande_sync("plugin:app|version", [](const ContexteAppel&) { return Json("cadre"); }));
        commandes.ajouter(commande_sync("plugin:app|version", [](const ContexteAppel&) { return Json("module"); }));
        commandes.ajouter(commande_sync("plugin:http|fetch", [](const ContexteAppel&) { return Json("module"); }));
        commandes.ajouter(commande_sync("distribution", [](const ContexteAppel& c) { return Json(c.label); }));
        commandes.ajouter(commande_sync("echoue", [](const ContexteAppel&) -> Resultat<Json> {
            // The lone byte e9 is invalid UTF-8, to check that a command's own error text is
            // repaired on its way into the envelope.
            return erreur(
                "HOME ind\xe9"
                "fini");
        }));
    }
    // The result receives a pointer to etats, so this object has to outlive it.
    AiguillageCanal aiguillage(Executeur& executeur) const {
        return {configuration_essai(), framework, commandes, &etats, executeur};
    }
};

TEST(Canal, ChaqueMessageVaASaTableOuRecoitSonRefus) {
    Tables tables;
    ExecuteurDirect direct;
    const Vue vue;
    const std::string cle(kLongueurCle, 'c');
    struct Cas {
        const char* nom;
        std::string texte;
        IssueMessage issue;
        std::string reponse;
    };
    // The outcome says whether the message was handed on, not whether it succeeded: "echoue" and
    // "inconnue" count as Distribue although the page gets an err envelope. A framework command is
    // refused with different texts when it is not permitted and when it is permitted but held by
    // nobody. The strings written R"j(...)j" need the extra delimiter because their text contains
    // a parenthesis followed by a quote, which would end a plain raw string.
    const Cas cas[] = {
        {"commande du cadre", message(cle, "plugin:app|name"), IssueMessage::Distribue, R"({"ok":"cadre"})"},
        {"le cadre passe avant la table du shell", message(cle, "plugin:app|version"), IssueMessage::Distribue,
         R"({"ok":"cadre"})"},
        {"commande du cadre tenue par un module", message(cle, "plugin:http|fetch"), IssueMessage::Distribue,
         R"({"ok":"module"})"},
        {"commande du cadre permise que personne ne tient", message(cle, "plugin:menu|new"), IssueMessage::Refuse,
         R"({"err":"commande plugin:menu|new pas encore disponible"})"},
        {"commande du cadre hors des permissions", message(cle, "plugin:notification|notify"), IssueMessage::Refuse,
         R"({"err":"acces refuse : plugin:notification|notify n'est pas permise dans la fenetre main"})"},
        {"commande du shell, avec le label de la vue", message(cle, "distribution"), IssueMessage::Distribue,
         R"({"ok":"main"})"},
        {"commande du shell en echec, texte en UTF-8 invalide", message(cle, "echoue"), IssueMessage::Distribue,
         "{\"err\":\"HOME ind\xef\xbf\xbd"
         "fini\"}"},
        {"commande inconnue", message(cle, "inconnue"), IssueMessage::Distribue,
         R"({"err":"commande inconnue : inconnue"})"},
        {"cle inconnue", message(std::string(kLongueurCle, 'd'), "distribution"), IssueMessage::Refuse,
         R"j({"err":"acces refuse : distribution (origine non autorisee)"})j"},
        {"sans cle", R"({"cmd":"plugin:app|name"})", IssueMessage::Refuse,
         R"j({"err":"acces refuse : plugin:app|name (origine non autorisee)"})j"},
        {"message illisible", "{\"cle\":", IssueMessage::Refuse, R"({"err":"message invalide"})"},
    };
    for (const auto& c : cas) {
        FilPrincipal fil;
        Page page;
        EXPECT_EQ(traiter_message(tables.aiguillage(direct), vue.canal(), c.texte, reponse(fil, page)), c.issue)
            << c.nom;
        // Everything ran on the main thread through the direct executor, so the reply must have
        // gone straight out.
        EXPECT_EQ(fil.en_attente(), 0u) << c.nom;
        EXPECT_EQ(page.recus(), std::vector<std::string>{c.reponse}) << c.nom;
    }
}

TEST(Canal, UneCommandeAsynchroneRepondDUnOuvrierParLeFilPrincipal) {
    Tables tables;
    // Starts as true so that the check below fails if the body never ran.
    std::atomic<bool> corps_sur_le_fil_principal{true};
    FilPrincipal fil;
    tables.commandes.ajouter({"lente", {}, ModeCommande::Async, [&](const Json&, const ContexteAppel& c) {
                                  corps_sur_le_fil_principal = fil.sur_le_fil();
                                  return Resultat<Json>(Json("fini pour " + c.label));
                              }});
    Page page;
    // Declared after fil and page, hence destroyed before them: the objects the reply refers to
    // are still there while the pool shuts down.
    PoolTaches ouvriers(1, "ph-essai");
    const Vue vue;
    EXPECT_EQ(traiter_message(tables.aiguillage(ouvriers), vue.canal(),
                              message(std::string(kLongueurCle, 'c'), "lente"), reponse(fil, page)),
              IssueMessage::Distribue);
    // The queued reply is the signal that the body has finished, so the flag it set can be read
    // afterwards.
    ASSERT_TRUE(test::attendre_que([&] { return fil.en_attente() == 1; }));
    EXPECT_FALSE(corps_sur_le_fil_principal);
    EXPECT_TRUE(page.recus().empty());
    fil.executer();
    EXPECT_EQ(page.recus(), std::vector<std::string>{R"({"ok":"fini pour main"})"});
    EXPECT_EQ(page.fils, std::vector<std::thread::id>{fil.id()});
    EXPECT_EQ(page.liberee_sur, fil.id());
}

TEST(Canal, LesAppelsDUnDocumentRemplaceRestentSansReponse) {
    Tables tables;
    ExecuteurDirect direct;
    // The generator captures this by reference and advances it on each draw, which gives each
    // document its own recognisable key.
    char lettre = 'a';
    ClesDuCanal cles([&] { return std::string(kLongueurCle, lettre++); });
    const std::string label = "main";
    const VueCanal vue{cles, "pondhaven-app://localhost/index.html", label};
    // The first document (key "aaa...") is replaced at a reload by the second ("bbb...").
    for (int chargement = 0; chargement < 2; ++chargement) {
        cles.preparer();
        cles.valider();
    }
    struct Cas {
        const char* nom;
        std::string texte;
        IssueMessage issue;
        std::vector<std::string> reponses;
    };
    // A key that was valid for the replaced document gets silence, whereas a key that was never
    // issued gets a refusal the page can read.
    const Cas cas[] = {
        {"appel du document remplace",
         message(std::string(kLongueurCle, 'a'), "distribution"),
         IssueMessage::SansReponse,
         {}},
        {"appel du document courant",
         message(std::string(kLongueurCle, 'b'), "distribution"),
         IssueMessage::Distribue,
         {R"({"ok":"main"})"}},
        {"cle jamais donnee",
         message(std::string(kLongueurCle, 'z'), "distribution"),
         IssueMessage::Refuse,
         {R"j({"err":"acces refuse : distribution (origine non autorisee)"})j"}},
    };
    for (const auto& c : cas) {
        FilPrincipal fil;
        Page page;
        // Kept in a variable rather than passed as a temporary, so the test decides when the last
        // share goes.
        auto r = reponse(fil, page);
        EXPECT_EQ(traiter_message(tables.aiguillage(direct), vue, c.texte, r), c.issue) << c.nom;
        // Let go by every holder: an unanswered message stays so.
        r.reset();
        EXPECT_EQ(fil.executer(), 0u) << c.nom;
        EXPECT_EQ(page.recus(), c.reponses) << c.nom;
        // Even an unanswered message must release its deliverer, and on the main thread.
        EXPECT_EQ(page.liberee_sur, fil.id()) << c.nom;
    }
}

// Keeps every task without running it, until it drops them all from a
// thread of its own.
struct ExecuteurOublieux final : Executeur {
    std::vector<Tache> taches;
    void lancer(Tache tache) override { taches.push_back(std::move(tache)); }
    // Clearing the list destroys the tasks, and the replies they hold, on the new thread. The join
    // guarantees this is over before the test looks at the queue.
    void oublier_depuis_un_ouvrier() {
        std::thread([this] { taches.clear(); }).join();
    }
};

TEST(Canal, UneCommandeQuiNeRepondJamaisDonneQuandMemeUneErreurALaPage) {
    Tables tables;
    tables.commandes.ajouter({"perdue", {}, ModeCommande::Async, [](const Json&, const ContexteAppel&) {
                                  return Resultat<Json>(Json("jamais"));
                              }});
    FilPrincipal fil;
    Page page;
    ExecuteurOublieux oublieux;
    const Vue vue;
    // The reply is passed as a temporary, so after this call the stored task is what keeps it
    // alive.
    EXPECT_EQ(traiter_message(tables.aiguillage(oublieux), vue.canal(),
                              message(std::string(kLongueurCle, 'c'), "perdue"), reponse(fil, page)),
              IssueMessage::Distribue);
    ASSERT_EQ(oublieux.taches.size(), 1u);
    EXPECT_TRUE(page.recus().empty());
    oublieux.oublier_depuis_un_ouvrier();
    // Dropping the task on a worker turned into one posted delivery, the error envelope.
    EXPECT_EQ(fil.executer(), 1u);
    EXPECT_EQ(page.recus(), std::vector<std::string>{kSansReponse});
    EXPECT_EQ(page.fils, std::vector<std::thread::id>{fil.id()});
    EXPECT_EQ(page.liberee_sur, fil.id());
}

}  // namespace
}  // namespace pondhaven
