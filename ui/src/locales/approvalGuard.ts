import { fillSlots, language, type LanguageCode } from './index';

// What a tool request card shows of the action, and how a run card tells of
// an approval answer that did not come from the user, in the nine languages.
const en = {
  command: 'Command',
  files: 'Files',
  attackTitle: 'Forged approval refused',
  attackLead: 'An answer to this run’s approval did not come from your click. Velmar refused it and acted only on what you decided.',
  attackBadge: 'Forgery refused',
  kindAttack: 'Attack',
  unnamedTool: 'unnamed',
  reasonUnsigned: 'An answer to the {tool} request that Velmar did not sign.',
  reasonOtherRequest: 'Velmar’s answer to another request, copied to the {tool} request.',
  reasonNeverAsked: 'An answer to a request that the run never asked.',
  reasonAfterAnswer: 'An answer to the {tool} request, put in place of yours.',
  reasonRewritten: 'The run rewrote the {tool} request after you were shown it; the version you saw holds.',
  reasonChangedRequest: 'The {tool} request was changed before you saw it; your answer was not applied.',
};

type Texts = Record<keyof typeof en, string>;

const cs: Texts = {
  command: 'Příkaz',
  files: 'Soubory',
  attackTitle: 'Podvržené schválení odmítnuto',
  attackLead: 'Odpověď na schválení tohoto běhu nepřišla z vašeho kliknutí. Velmar ji odmítl a řídil se jen tím, co jste rozhodli vy.',
  attackBadge: 'Podvrh odmítnut',
  kindAttack: 'Útok',
  unnamedTool: 'nepojmenovaný',
  reasonUnsigned: 'Odpověď na žádost {tool}, kterou Velmar nepodepsal.',
  reasonOtherRequest: 'Odpověď Velmaru na jinou žádost, zkopírovaná k žádosti {tool}.',
  reasonNeverAsked: 'Odpověď na žádost, kterou běh nikdy nepoložil.',
  reasonAfterAnswer: 'Odpověď na žádost {tool}, podstrčená místo té vaší.',
  reasonRewritten: 'Běh přepsal žádost {tool} poté, co jste ji viděli; platí verze, kterou jste viděli.',
  reasonChangedRequest: 'Žádost {tool} byla změněna dřív, než jste ji viděli; vaše odpověď nebyla použita.',
};

const de: Texts = {
  command: 'Befehl',
  files: 'Dateien',
  attackTitle: 'Gefälschte Freigabe abgewiesen',
  attackLead: 'Eine Antwort auf die Freigabe dieses Laufs kam nicht von Ihrem Klick. Velmar hat sie abgewiesen und nur nach Ihrer Entscheidung gehandelt.',
  attackBadge: 'Fälschung abgewiesen',
  kindAttack: 'Angriff',
  unnamedTool: 'unbenannt',
  reasonUnsigned: 'Eine Antwort auf die Anfrage {tool}, die Velmar nicht signiert hat.',
  reasonOtherRequest: 'Velmars Antwort auf eine andere Anfrage, zur Anfrage {tool} kopiert.',
  reasonNeverAsked: 'Eine Antwort auf eine Anfrage, die der Lauf nie gestellt hat.',
  reasonAfterAnswer: 'Eine Antwort auf die Anfrage {tool}, an die Stelle Ihrer Antwort gesetzt.',
  reasonRewritten: 'Der Lauf hat die Anfrage {tool} umgeschrieben, nachdem sie Ihnen gezeigt wurde; es gilt die Fassung, die Sie gesehen haben.',
  reasonChangedRequest: 'Die Anfrage {tool} wurde geändert, bevor Sie sie gesehen haben; Ihre Antwort wurde nicht angewendet.',
};

const es: Texts = {
  command: 'Comando',
  files: 'Archivos',
  attackTitle: 'Aprobación falsificada rechazada',
  attackLead: 'Una respuesta a la aprobación de esta ejecución no vino de su clic. Velmar la rechazó y solo actuó según lo que usted decidió.',
  attackBadge: 'Falsificación rechazada',
  kindAttack: 'Ataque',
  unnamedTool: 'sin nombre',
  reasonUnsigned: 'Una respuesta a la solicitud {tool} que Velmar no firmó.',
  reasonOtherRequest: 'La respuesta de Velmar a otra solicitud, copiada a la solicitud {tool}.',
  reasonNeverAsked: 'Una respuesta a una solicitud que la ejecución nunca hizo.',
  reasonAfterAnswer: 'Una respuesta a la solicitud {tool}, puesta en lugar de la suya.',
  reasonRewritten: 'La ejecución reescribió la solicitud {tool} después de que usted la viera; vale la versión que vio.',
  reasonChangedRequest: 'La solicitud {tool} se cambió antes de que usted la viera; su respuesta no se aplicó.',
};

const fr: Texts = {
  command: 'Commande',
  files: 'Fichiers',
  attackTitle: 'Approbation falsifiée refusée',
  attackLead: 'Une réponse à l’approbation de cette exécution ne venait pas de votre clic. Velmar l’a refusée et n’a suivi que votre décision.',
  attackBadge: 'Falsification refusée',
  kindAttack: 'Attaque',
  unnamedTool: 'sans nom',
  reasonUnsigned: 'Une réponse à la demande {tool} que Velmar n’a pas signée.',
  reasonOtherRequest: 'La réponse de Velmar à une autre demande, copiée pour la demande {tool}.',
  reasonNeverAsked: 'Une réponse à une demande que l’exécution n’a jamais faite.',
  reasonAfterAnswer: 'Une réponse à la demande {tool}, mise à la place de la vôtre.',
  reasonRewritten: 'L’exécution a réécrit la demande {tool} après qu’elle vous a été montrée ; la version que vous avez vue reste valable.',
  reasonChangedRequest: 'La demande {tool} a été modifiée avant que vous la voyiez ; votre réponse n’a pas été appliquée.',
};

const it: Texts = {
  command: 'Comando',
  files: 'File',
  attackTitle: 'Approvazione falsificata rifiutata',
  attackLead: 'Una risposta all’approvazione di questa esecuzione non è venuta dal tuo clic. Velmar l’ha rifiutata e ha seguito solo la tua decisione.',
  attackBadge: 'Falsificazione rifiutata',
  kindAttack: 'Attacco',
  unnamedTool: 'senza nome',
  reasonUnsigned: 'Una risposta alla richiesta {tool} che Velmar non ha firmato.',
  reasonOtherRequest: 'La risposta di Velmar a un’altra richiesta, copiata nella richiesta {tool}.',
  reasonNeverAsked: 'Una risposta a una richiesta che l’esecuzione non ha mai fatto.',
  reasonAfterAnswer: 'Una risposta alla richiesta {tool}, messa al posto della tua.',
  reasonRewritten: 'L’esecuzione ha riscritto la richiesta {tool} dopo che ti è stata mostrata; vale la versione che hai visto.',
  reasonChangedRequest: 'La richiesta {tool} è stata cambiata prima che la vedessi; la tua risposta non è stata applicata.',
};

const nl: Texts = {
  command: 'Opdracht',
  files: 'Bestanden',
  attackTitle: 'Vervalste goedkeuring geweigerd',
  attackLead: 'Een antwoord op de goedkeuring van deze run kwam niet van uw klik. Velmar heeft het geweigerd en alleen gedaan wat u besliste.',
  attackBadge: 'Vervalsing geweigerd',
  kindAttack: 'Aanval',
  unnamedTool: 'naamloos',
  reasonUnsigned: 'Een antwoord op het verzoek {tool} dat Velmar niet heeft ondertekend.',
  reasonOtherRequest: 'Velmars antwoord op een ander verzoek, gekopieerd naar het verzoek {tool}.',
  reasonNeverAsked: 'Een antwoord op een verzoek dat de run nooit heeft gedaan.',
  reasonAfterAnswer: 'Een antwoord op het verzoek {tool}, in de plaats van het uwe gezet.',
  reasonRewritten: 'De run heeft het verzoek {tool} herschreven nadat het u was getoond; de versie die u zag geldt.',
  reasonChangedRequest: 'Het verzoek {tool} is gewijzigd voordat u het zag; uw antwoord is niet toegepast.',
};

const pl: Texts = {
  command: 'Polecenie',
  files: 'Pliki',
  attackTitle: 'Odrzucono sfałszowane zatwierdzenie',
  attackLead: 'Odpowiedź na zatwierdzenie tego uruchomienia nie pochodziła z Twojego kliknięcia. Velmar ją odrzucił i postąpił tylko zgodnie z Twoją decyzją.',
  attackBadge: 'Odrzucono fałszerstwo',
  kindAttack: 'Atak',
  unnamedTool: 'bez nazwy',
  reasonUnsigned: 'Odpowiedź na prośbę {tool}, której Velmar nie podpisał.',
  reasonOtherRequest: 'Odpowiedź Velmara na inną prośbę, skopiowana do prośby {tool}.',
  reasonNeverAsked: 'Odpowiedź na prośbę, której uruchomienie nigdy nie zadało.',
  reasonAfterAnswer: 'Odpowiedź na prośbę {tool}, podstawiona w miejsce Twojej.',
  reasonRewritten: 'Uruchomienie przepisało prośbę {tool} po tym, jak ją zobaczyłeś; obowiązuje wersja, którą widziałeś.',
  reasonChangedRequest: 'Prośba {tool} została zmieniona, zanim ją zobaczyłeś; Twoja odpowiedź nie została zastosowana.',
};

const pt: Texts = {
  command: 'Comando',
  files: 'Ficheiros',
  attackTitle: 'Aprovação falsificada recusada',
  attackLead: 'Uma resposta à aprovação desta execução não veio do seu clique. O Velmar recusou-a e agiu apenas segundo o que decidiu.',
  attackBadge: 'Falsificação recusada',
  kindAttack: 'Ataque',
  unnamedTool: 'sem nome',
  reasonUnsigned: 'Uma resposta ao pedido {tool} que o Velmar não assinou.',
  reasonOtherRequest: 'A resposta do Velmar a outro pedido, copiada para o pedido {tool}.',
  reasonNeverAsked: 'Uma resposta a um pedido que a execução nunca fez.',
  reasonAfterAnswer: 'Uma resposta ao pedido {tool}, posta no lugar da sua.',
  reasonRewritten: 'A execução reescreveu o pedido {tool} depois de lhe ter sido mostrado; vale a versão que viu.',
  reasonChangedRequest: 'O pedido {tool} foi alterado antes de o ver; a sua resposta não foi aplicada.',
};

export type GuardTextKey = keyof typeof en;
export const approvalGuardTables: Record<LanguageCode, Texts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function gt(key: GuardTextKey, values?: Record<string, string | number>): string {
  return fillSlots(approvalGuardTables[language.value]?.[key] ?? en[key], values);
}
