import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Začínáme",
    "chat": "Chat a zprávy",
    "agents": "Agenti",
    "projects": "Projekty a soubory",
    "accounts": "Účty a připojení",
    "business": "Podnikání a komunikace",
    "automation": "Automatizace",
    "organize": "Organizace práce",
    "data": "Data, zabezpečení a podpora"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Přidejte první účet",
      "k": "účet klíč služba program připojit začátek",
      "s": [
        "Otevřete {accounts} v liště vlevo.",
        "Zvolte Přidat účet a vyberte, jak se k modelu dostanete: API klíčem služby, místním modelem nebo agentním programem nainstalovaným v počítači.",
        "Vyplňte, co formulář žádá, a uložte. Účet se hned ověří a zobrazí své modely."
      ],
      "n": "Klíče jsou v pracovním prostoru uložené šifrovaně a celé se už nikdy nezobrazí."
    },
    "first-task": {
      "c": "start",
      "t": "Dejte agentovi první úkol",
      "k": "agent chat úkol zpráva odeslat",
      "s": [
        "Otevřete {agents} a vytvořte agenta: jméno, účet a co smí dělat.",
        "Otevřete {chats}, začněte s ním nový chat a napište, co potřebujete. Enter odešle, Shift+Enter přidá řádek.",
        "Běh, který chce měnit soubory nebo spouštět programy, nejdřív čeká na vaše schválení."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Zastavte běh nebo to zkuste znovu",
      "k": "zastavit zrušit znovu běh chyba",
      "s": [
        "Když agent pracuje, jeho karta v chatu ukazuje, co dělá, čas a tokeny.",
        "Zastavit běh hned ukončí; co dosud udělal, zůstane v chatu.",
        "Neúspěšný běh ukáže důvod tak, jak ho služba uvedla; pošlete zprávu znovu nebo změňte účet ve volbách běhu."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Vytvořte agenta",
      "k": "agent nový oprávnění model pokyny",
      "s": [
        "Otevřete {agents} a zvolte Nový agent.",
        "Pojmenujte ho, vyberte účet a model a napište mu pokyny.",
        "Zvolte, co smí: jen odpovídat, číst pracovní složku, nebo po vašem schválení měnit soubory."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Vytvořte projekt a dejte mu ikonu",
      "k": "projekt složka ikona pokyny",
      "s": [
        "Otevřete {projects} a zvolte Nový projekt.",
        "Pojmenujte ho a připojte pracovní složku, pokud mají jeho chaty pracovat se soubory.",
        "Projekt, jehož název odpovídá známému motivu, dostane ikonu sám; jinak vyberte jednu z nabízených."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Připojte službu API klíčem",
      "k": "api klíč služba připojit",
      "s": [
        "Otevřete {accounts}, zvolte Přidat účet a potom API klíč.",
        "Vyberte službu, vložte klíč a uložte.",
        "Účet ukáže modely, které služba nabízí; agent pak jeden z nich použije."
      ],
      "n": "Klíč lze později vyměnit; starý se nezobrazí."
    },
    "business-profile": {
      "c": "business",
      "t": "Popište svou firmu jednou",
      "k": "firma profil tón hlas",
      "s": [
        "Otevřete {settings} a najděte Firemní profil.",
        "Napište, kdo jste, co nabízíte a jak chcete znít.",
        "Agenti, kteří za vás píší, dostanou tento popis ke svému úkolu."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Nechte agenta pracovat podle plánu",
      "k": "plán automatizace přehled zprávy předvolba obnovit konec čas",
      "s": [
        "Otevřete {automation} a zvolte Nový plán.",
        "Vyberte agenta a časy a dny, nebo předvolbu jako ranní přehled či přehled zpráv.",
        "Nastavte konec, pokud má plán skončit sám, potvrďte a uložte.",
        "Skončený plán nabízí Obnovit; když jeho konec uplynul, zvolte nový konec nebo žádný."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Úkoly a nápady v Organizéru",
      "k": "organizér úkoly nápady kalendář",
      "s": [
        "Otevřete {organiser}, kde jsou vaše otevřené úkoly, nápady a kalendář.",
        "Přidejte úkol nebo nápad do jeho seznamu; agenti s plánem návrhů dostanou ty otevřené."
      ]
    },
    "import": {
      "c": "data",
      "t": "Přeneste chaty z jiné služby",
      "k": "import export chaty archiv projekt",
      "s": [
        "Otevřete {settings}, najděte Import chatů a vyberte jeden nebo více exportních souborů.",
        "Každý soubor se nejdřív prohlédne a ukáže, co obsahuje; vyberte ten, který se má načíst.",
        "Před importem zvolte projekt pro každý chat, nebo jeden pro všechny, a potvrďte."
      ],
      "n": "Importují se jen konverzace; ostatní části zůstanou v původním archivu."
    },
    "backups": {
      "c": "data",
      "t": "Zálohy a obnovení",
      "k": "záloha obnovení kopie",
      "s": [
        "Otevřete {settings} a najděte Zálohy.",
        "Udělejte zálohu hned, nebo nechte aplikaci dělat automatické.",
        "Obnovení nejdřív ukáže, co záloha obsahuje, a teprve pak nahradí pracovní prostor."
      ]
    }
  }
};
