import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Primeros pasos",
    "chat": "Chat y mensajes",
    "agents": "Agentes",
    "projects": "Proyectos y archivos",
    "accounts": "Cuentas y conexiones",
    "business": "Negocio y comunicación",
    "automation": "Automatización",
    "organize": "Organizar el trabajo",
    "data": "Datos, seguridad y soporte"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Añada su primera cuenta",
      "k": "cuenta clave servicio programa conectar inicio",
      "s": [
        "Abra {accounts} en la barra de la izquierda.",
        "Elija {addAccount} y cómo llega al modelo: con la clave API de un servicio, un modelo local o un programa de agente instalado en este equipo.",
        "Rellene lo que pide el formulario y guarde. La cuenta se comprueba enseguida y muestra sus modelos."
      ],
      "n": "Las claves se guardan cifradas en el espacio de trabajo y nunca vuelven a mostrarse completas."
    },
    "first-task": {
      "c": "start",
      "t": "Dé a un agente su primera tarea",
      "k": "agente chat tarea mensaje enviar",
      "s": [
        "Abra {agents} y cree un agente: nombre, cuenta y lo que puede hacer.",
        "Abra {chats}, empiece un chat nuevo con él y escriba lo que necesita. Intro envía; Mayús+Intro añade una línea.",
        "Una ejecución que quiere cambiar archivos o ejecutar programas espera antes su aprobación."
      ]
    },
    "modes": {
      "c": "start",
      "t": "Hasta dónde puede llegar un agente",
      "k": "modo permiso lectura trabajo copia punto de restauración rápida",
      "s": [
        "Cada ejecución trabaja en un modo: solo responde, lee la carpeta del proyecto, edita archivos en la carpeta de trabajo o trabaja en una copia privada de la carpeta.",
        "El modo sigue el ajuste {agentPermission} del agente; la tarjeta de aprobación de una ejecución lo muestra antes de empezar.",
        "Antes de que una ejecución edite archivos, Velmar crea un punto de restauración de la carpeta; en una copia privada usted ve los cambios y los aplica.",
        "Para una pregunta corta, abra {moreOptions} bajo el mensaje y marque {quickAnswer}: el agente responde solo con el chat."
      ]
    },
    "look": {
      "c": "start",
      "t": "Cambiar el aspecto y el idioma",
      "k": "tema oscuro claro apariencia idioma iconos compacto",
      "s": [
        "Abra {settings} y busque {appearance}.",
        "Elija {themeSystem}, {themeLight} u {themeDark}; la ventana cambia al instante.",
        "En {language}, elija uno de los nueve idiomas. Los agentes también le responden en su idioma.",
        "Marque {compactNavigation} para que la barra sea estrecha."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "Orientarse en la ventana",
      "k": "navegación barra atajo teclado búsqueda ctrl lista",
      "s": [
        "La barra de la izquierda lleva a cada pantalla, desde {dashboard} y {chats} hasta {settings} y {help}.",
        "Ctrl+K lleva a {searchChats}; Ctrl+N empieza un chat nuevo.",
        "En una ventana estrecha, la lista junto a una pantalla se pliega; el botón de lista en la cabecera de la pantalla la recupera.",
        "En {settings}, el campo de búsqueda de arriba encuentra un ajuste por su nombre."
      ]
    },
    "reception": {
      "c": "start",
      "t": "Su página de inicio",
      "k": "panel inicio saludo precios santo festivo",
      "s": [
        "Abra {dashboard} para ver un saludo y lo que eligió: precios de criptomonedas o acciones, el santo del día y los festivos, y el resumen de KivoBot del día.",
        "Elija qué muestra en {settings}, en {dashboardSettings}; {refresh} lo vuelve a cargar.",
        "Un valor que no se pudo obtener lo indica y muestra el último que tenía."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Escribir a un agente mientras trabaja",
      "k": "guiar en curso añadir mensaje mientras",
      "s": [
        "Mientras una ejecución trabaja, escriba en el campo de mensaje como siempre y envíe.",
        "El mensaje va a la tarea en curso y el chat indica que se le pasó; el agente lo tiene en cuenta al seguir.",
        "Para terminar la ejecución en su lugar, elija {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Enviar imágenes y archivos",
      "k": "adjuntar archivo imagen pegar soltar pdf",
      "s": [
        "Elija {attachFiles} junto al campo de mensaje, suelte archivos sobre el chat o pegue una imagen.",
        "Los archivos que se enviarán aparecen sobre el campo; quite uno con su cruz.",
        "Los adjuntos necesitan un agente cuya cuenta sea Codex, Claude Code o un agente ACP; si no, el botón dice por qué está desactivado.",
        "Las imágenes que crea un agente aparecen en {generatedImages}; {fileReveal} muestra un archivo donde está en el disco."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Dictar en vez de escribir",
      "k": "dictado voz habla micrófono transcribir grabación",
      "s": [
        "Descargue una vez el modelo de voz: {settings}, {speech}, {speechDownload}.",
        "En un chat, elija {dictate}, hable y pare: el texto va al campo de mensaje para que lo revise.",
        "{transcribeRecording} convierte un archivo de sonido en texto y adjunta la transcripción."
      ],
      "n": "La voz se reconoce en este equipo; ninguna grabación sale de él."
    },
    "web-research": {
      "c": "chat",
      "t": "Dejar que un agente busque en la web",
      "k": "web búsqueda internet páginas investigación navegador",
      "s": [
        "Abra {agents}, elija el agente y compruebe que {toolWeb} está activado en {agentTools}.",
        "Pida en el chat lo que debe buscar; su tarjeta lista las páginas que leyó.",
        "Para páginas en las que hay que hacer clic o iniciar sesión, dele su propio navegador."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Elegir el modelo que responde",
      "k": "modelo cuenta esfuerzo enrutamiento razonamiento rol",
      "s": [
        "Un chat responde con la cuenta y el modelo de su agente; cámbielos en {agents}.",
        "Para un mensaje, abra {moreOptions}: {effort} fija cuánto piensa el modelo, {routeAs} deja que el enrutamiento elija cuenta y modelo.",
        "Un agente cuya cuenta es {automatic} sigue {routing} en {settings}: qué cuenta y modelo sirven la planificación, la revisión y los demás roles."
      ]
    },
    "context": {
      "c": "chat",
      "t": "Lo que el agente recuerda de un chat",
      "k": "contexto resumen chat largo tokens rama mensaje anterior",
      "s": [
        "Abra {contextTitle} sobre el campo de mensaje: ahí ve cuántos mensajes van con la próxima solicitud y qué cubre el resumen.",
        "Un chat largo recibe un resumen por sí solo; {summarizeNow} lo hace al momento.",
        "Para seguir desde un mensaje anterior, elija {branchHere} en él; los mensajes posteriores se quedan pero no van con la solicitud.",
        "Los resúmenes automáticos se desactivan en {settings}, {summaries}."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Detenga una ejecución o vuelva a intentarlo",
      "k": "detener cancelar reintentar ejecución error",
      "s": [
        "Mientras un agente trabaja, su tarjeta en el chat muestra lo que hace, el tiempo y los tokens.",
        "{stop} termina la ejecución al instante; lo hecho hasta entonces queda en el chat.",
        "Una ejecución fallida muestra el motivo tal como lo dio el servicio; envíe de nuevo el mensaje o dé al agente otra cuenta en {agents}."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Aprobar lo que un agente quiere hacer",
      "k": "aprobar rechazar permiso permitir herramienta preguntar",
      "s": [
        "Una ejecución que necesita su aprobación espera en el chat con su modo, modelo, cuenta y solicitud: elija {approve} o {reject}.",
        "Cuando un agente en marcha pide una herramienta, elija {allowOnce}, {allowAlways} o {deny}; las herramientas siempre permitidas figuran en los ajustes del agente.",
        "Marque {autoApprove} en un agente solo si sus ejecuciones pueden empezar sin usted."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Trabajar con una respuesta",
      "k": "respuesta copiar código detalles cambios aplicar descartar restaurar exportar",
      "s": [
        "{copyAnswer} y {copyCode} ponen el texto en el portapapeles.",
        "{runDetails} muestra la actividad, el registro y los tokens de la ejecución.",
        "Si el agente cambió archivos, los cambios se listan: {mergeChanges} o {discardChanges} para el trabajo en una copia, {revertChanges} para volver al punto de restauración.",
        "{exportChat} guarda todo el chat en un archivo."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Dar a un agente su propio navegador",
      "k": "navegador chromium páginas web sesión pestañas descargas",
      "s": [
        "Instale un navegador de la familia Chromium en este equipo si no hay ninguno.",
        "Abra {agents}, elija el agente y busque {agentBrowser}. La primera ejecución que necesita el navegador instala su herramienta.",
        "{agentBrowserOpen} muestra sus pestañas junto al chat, donde puede iniciar sesión en una página por él.",
        "Elija adónde van sus archivos en {browserDownloads}."
      ],
      "n": "El navegador del agente es suyo, aparte del que usa usted."
    },
    "create-agent": {
      "c": "agents",
      "t": "Cree un agente",
      "k": "agente nuevo permiso modelo instrucciones",
      "s": [
        "Abra {agents} y elija {newAgent}.",
        "Póngale nombre, elija su cuenta y su modelo y escriba sus instrucciones.",
        "Elija lo que puede hacer: solo responder, leer la carpeta de trabajo o cambiar archivos tras su aprobación."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Dar una cara a un agente",
      "k": "avatar imagen cara dibujado animado",
      "s": [
        "Abra {agents} y elija el agente.",
        "En {avatar}, elija uno de los avatares dibujados, una imagen propia o la primera letra de su nombre.",
        "Guarde: el avatar aparece en las listas y junto a sus mensajes."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Definir lo que un agente puede hacer",
      "k": "permiso lectura preguntar trabajo completo herramientas programas permitidos",
      "s": [
        "Abra {agents}, elija el agente y ajuste {agentPermission}: solo lectura, preguntar antes de cada herramienta, trabajar en su carpeta o completo.",
        "En {agentTools}, desactive lo que no se debe ofrecer a sus ejecuciones.",
        "{approvedPrograms} lista los programas que puede ejecutar en su carpeta de trabajo; {addProgram} añade uno.",
        "{alwaysAllow} contiene las herramientas que usa sin preguntar."
      ],
      "n": "Los programas aprobados se ejecutan confinados en la carpeta de trabajo, sin red."
    },
    "personality": {
      "c": "agents",
      "t": "Dar a un agente un rol y un estilo",
      "k": "personalidad rol estilo tono describir borrador",
      "s": [
        "Abra {agents} y elija el agente.",
        "Escriba su {agentRole} y su {agentPersonality}: cómo debe trabajar y sonar.",
        "Para un agente nuevo, {describeAgent} deja que una cuenta conectada de Claude Code o Codex redacte estos campos a partir de unas palabras."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Usar sus propios plugins y herramientas",
      "k": "plugins habilidades conectores mcp servidores de herramientas claude codex configuración",
      "s": [
        "{settings}, {pluginsList} lista lo que configuró en su propio Claude Code y Codex; {pluginsInstall} añade un plugin del mercado oficial.",
        "En un agente, marque {agentPersonalSetup}; {agentPlugins} muestra qué plugins cargan sus ejecuciones.",
        "Los programas propios que hablan el Model Context Protocol se añaden en {settings}, {toolServers}, para los agentes que elija."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Hacer que un equipo de agentes trabaje junto",
      "k": "equipo líder miembros objetivo juniors delegar",
      "s": [
        "En un chat, elija {startTeam}, escriba el objetivo y elija un líder y de uno a tres miembros.",
        "Revise en la vista previa lo que los miembros pueden hacer y ver, y luego {teamConfirm}.",
        "El líder planifica, los miembros hacen su parte y el líder comprueba el resultado; {cancelTeam} lo detiene.",
        "Un agente también puede pasar trabajo a hasta tres {juniors} fijados en sus ajustes."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "Llevar los planes de un agente",
      "k": "plan planes versiones propuestas markdown",
      "s": [
        "En un chat, {plans} muestra los planes de su agente; el agente guarda uno allí cuando usted pide un plan.",
        "{planNew} escribe uno usted mismo; {planSave} guarda el cambio y la versión anterior.",
        "Abra una versión anterior y elija {planRestore} para volver a ella.",
        "{proposals} reúne lo que proponen los agentes, como una tarea periódica o una habilidad: en cada una, elija {proposalAccept} o recházela."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Dar a un agente un conjunto de habilidades listo",
      "k": "paquete de rol habilidades redactor revisor investigador",
      "s": [
        "Abra {agents}, elija el agente y busque {rolePacks}.",
        "Elija un paquete, como {rolePackWriter}, {rolePackReviewer} o {rolePackResearcher}, y mire {rolePackPreview}.",
        "Elija {rolePackApply}; un agente tiene como máximo ocho habilidades, así que quite algunas antes si el paquete no cabe."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Cree un proyecto y dele un icono",
      "k": "proyecto carpeta icono instrucciones",
      "s": [
        "Abra {projects} y elija {newProject}.",
        "Póngale nombre y enlace una carpeta de trabajo si sus chats deben trabajar con archivos.",
        "Un proyecto cuyo nombre encaja con un motivo conocido recibe su icono solo; si no, elija uno de los ofrecidos."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Contar a los agentes de qué va un proyecto",
      "k": "proyecto instrucciones ficha decisiones marca",
      "s": [
        "Abra {projects}, elija el proyecto y escriba {projectInstructions}: lo que todo agente debe saber allí.",
        "La {projectCard} recoge de qué trata el proyecto, las decisiones clave, el trabajo actual y las reglas de marca; {projectCardSave}.",
        "Los agentes solo pueden proponer cambios a la ficha; acéptelos o descártelos debajo."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "Trabajar en una carpeta de la nube",
      "k": "nube unidad carpeta sincronizar carpeta de trabajo",
      "s": [
        "Abra {settings} y busque {workFolder}.",
        "En {cloudDrives} se listan las carpetas de la nube encontradas en este equipo; elija la que quiera usar.",
        "O use {workFolderChoose} y {workFolderPreview}, lea lo que indica, confirme y elija {workFolderApply}."
      ],
      "n": "Velmar solo mira estas carpetas; nunca contacta con los servicios de la nube."
    },
    "files-window": {
      "c": "projects",
      "t": "Encontrar los archivos de un proyecto",
      "k": "archivos carpeta adjuntos terminal navegador abrir",
      "s": [
        "Abra {files}: cada proyecto lista su carpeta, su carpeta de trabajo y los archivos adjuntos a sus chats, los más nuevos primero.",
        "{filesAdd} lleva archivos al proyecto; {filesOpenFolder} y {filesWorkFolder} los abren en el gestor de archivos.",
        "{filesTerminal} abre allí un terminal; {filesBrowse} abre una página que sirve la carpeta de trabajo, como http://localhost:3000."
      ],
      "n": "Un archivo que podría ejecutarse como programa se muestra en su carpeta en lugar de abrirse."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Herramientas de desarrollo de un proyecto",
      "k": "git terminal vscode código desarrollador rama commits",
      "s": [
        "Abra {projects} y elija un proyecto con carpeta.",
        "En {devTools}: {devToolsTerminal}, {devToolsFiles} o {devToolsVscode}.",
        "{devToolsGit} muestra la rama, los archivos cambiados y los últimos commits."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Usar su suscripción con un programa de agente",
      "k": "suscripción claude code codex gemini iniciar sesión programa plan",
      "s": [
        "Instale el programa de agente (Claude Code, Codex o Gemini CLI) en este equipo.",
        "Abra {accounts}, elija {addAccount} y el programa en {agentPrograms}.",
        "Elija su propio inicio de sesión en este equipo o uno aparte, y luego {signIn} o {signInTerminal}.",
        "Cuando termine el inicio de sesión, elija {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Conecte un servicio con una clave API",
      "k": "api clave servicio conectar",
      "s": [
        "Abra {accounts} y elija {addAccount}.",
        "Elija el servicio, pegue la clave y guarde.",
        "La cuenta muestra los modelos del servicio; un agente usa luego uno de ellos."
      ],
      "n": "La clave puede cambiarse más tarde; la anterior no se muestra."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Usar un modelo en este equipo",
      "k": "local ollama sin conexión modelo servidor privado",
      "s": [
        "Inicie Ollama u otro servidor de modelos local en este equipo.",
        "Abra {accounts}, elija {addAccount} y luego {serviceOllama} o {serviceLocal}.",
        "Compruebe la dirección, guarde y elija para un agente uno de los modelos que informa."
      ],
      "n": "El modo {modeEconomy} de la sección {routing} prueba primero las cuentas locales de Ollama."
    },
    "limits": {
      "c": "accounts",
      "t": "Límites y uso de una cuenta",
      "k": "límites plan uso tokens cuota respaldo saldo",
      "s": [
        "Abra {accounts} y elija la cuenta: muestra los tokens de los últimos 30 días, y los tokens y ejecuciones por día.",
        "En {accountPlan}, {refreshMetadata} muestra cuánto se ha usado de cada límite y cuándo se reinicia.",
        "Dé a un agente {fallback} para que sus ejecuciones sigan con otra cuenta cuando una llegue a un límite."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Cuando un inicio de sesión ha caducado",
      "k": "sesión caducada renovar desconectada volver a entrar",
      "s": [
        "Una cuenta cuyo inicio de sesión caducó muestra {statusDisconnected}, y un chat que la usa lo dice con un enlace a la cuenta.",
        "Abra la cuenta y elija {signIn} o {signInTerminal}.",
        "Al terminar, elija {checkConnection} y envíe de nuevo el mensaje."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Conectar correo, GitHub y programas",
      "k": "correo imap github conexiones servidores de herramientas programas aplicaciones",
      "s": [
        "{settings}, {mailChannel}: un buzón que sus agentes pueden leer y buscar y donde guardan borradores; no se envía nada.",
        "{connections}: datos de GitHub de solo lectura para un agente en un proyecto, mediante su propio programa gh.",
        "{localTools}: programas que los agentes suelen necesitar, comprobados e instalados con su aprobación."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Describa su negocio una vez",
      "k": "negocio perfil empresa tono voz",
      "s": [
        "Abra {settings} y busque {businessProfile}.",
        "Escriba quién es, qué ofrece y cómo quiere sonar.",
        "Los agentes que escriben por usted reciben esta descripción con su tarea."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Que los agentes escriban con su voz",
      "k": "voz tono palabras estilo ejemplos formal marca",
      "s": [
        "En {settings}, {businessProfile}, rellene el tono, las palabras que usa, las que evita y ejemplos de sus propios textos.",
        "Elija cómo se trata a los clientes y qué no se debe decir ni prometer nunca, y luego {businessSave}.",
        "Para las publicaciones de un proyecto, la sección {brandKit} en {media} añade colores, logotipo, idioma y hashtags."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Guardar contactos de negocio",
      "k": "contactos personas csv vcard empresa correo",
      "s": [
        "Abra {organiser} y elija {contacts}.",
        "{contactNew} añade una persona; {contactsImport} trae una lista de un archivo CSV o vCard.",
        "Los agentes ven los contactos cuando una solicitud habla de personas a quienes escribir."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Promocionar su negocio con publicaciones",
      "k": "marketing publicaciones redes sociales publicar canal medios ritmo",
      "s": [
        "Importe las imágenes y vídeos del proyecto en {media} con {mediaImport}. En el agente que debe escribir las publicaciones, marque: {agentMarketing}.",
        "En {publishing}, {addChannel}; los agentes proponen entonces publicaciones para él al final de sus respuestas.",
        "Revise cada publicación y elija {pubApprove}; antes no sale nada, salvo que el canal publique por su cuenta.",
        "La sección {postingRhythm} en {media} fija los huecos semanales que llena el agente de marketing."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Deje que un agente trabaje según un horario",
      "k": "programación automatización resumen noticias plantilla reanudar fin hora",
      "s": [
        "Abra {automation} y elija {newSchedule}.",
        "Elija el agente y las horas y días, o una plantilla como el resumen matutino o el resumen de noticias.",
        "Fije un fin si debe terminar sola, confirme y guarde.",
        "Una programación terminada ofrece {resume}; si su fin ya pasó, elija un fin nuevo o ninguno."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Hacer revisar cada respuesta",
      "k": "comprobación prueba comando asesor revisión respaldo",
      "s": [
        "Abra {agents}, elija el agente y busque {runSettings}.",
        "Un {testCommand}, como npm test, se ejecuta tras los cambios del agente; la ejecución indica si se superaron las comprobaciones.",
        "Un {advisor}, un agente que solo lee, revisa cada respuesta con su propia cuenta.",
        "{isolated} mantiene los cambios aparte hasta que usted los aplique."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Vigilar cambios en páginas web",
      "k": "vigilar páginas cambio monitorizar intervalo sitio",
      "s": [
        "Abra {automation}, elija {newSchedule} y luego {kindWatch}.",
        "Indique las {watchedPages}, una dirección por línea, y los minutos entre comprobaciones.",
        "El agente solo empieza cuando una página cambió; el historial indica cuándo no había cambiado nada."
      ],
      "n": "Solo se leen páginas públicas: nunca una de su propia red ni de este equipo."
    },
    "news": {
      "c": "automation",
      "t": "Recibir un resumen de noticias",
      "k": "noticias rss atom fuentes resumen mañana",
      "s": [
        "Abra {automation}, elija {newSchedule} y ponga {preset} en {presetNews}.",
        "Indique de una a veinte direcciones RSS o Atom y cuántas horas atrás pueden llegar las noticias.",
        "Velmar lee las fuentes por sí mismo y entrega las noticias al agente; {presetBriefing} resume en cambio su día."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Pasar el trabajo de un agente al siguiente",
      "k": "flujo pasos aprobación cadena",
      "s": [
        "Abra {automation}, elija {workflows} y {newWorkflow}.",
        "{addAgentStep} para cada agente y su tarea; {addApprovalStep} donde quiera revisar el trabajo.",
        "{workflowSave} y luego {workflowStart}. En un paso de aprobación, lea el resultado y elija {workflowApprove} o {workflowReject}.",
        "Un flujo también puede empezar solo cada día a una hora fija."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Enseñar habilidades a un agente",
      "k": "habilidades habilidad carpeta instrucciones revisadas",
      "s": [
        "Abra {agents}, elija el agente y busque {skills}.",
        "Marque las habilidades integradas que puede usar y elija {saveSkills}; lee una habilidad entera cuando una tarea encaja con ella.",
        "{nativeSkills} toma una carpeta con un SKILL.md para una cuenta de Codex o Claude Code; solo se usan los archivos que usted revisó."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Tareas e ideas en el Organizador",
      "k": "organizador tareas ideas calendario",
      "s": [
        "Abra {organiser} para ver sus tareas abiertas, ideas y calendario.",
        "Añada una tarea o idea a su lista; los agentes con una programación de sugerencias reciben las abiertas."
      ]
    },
    "calendar": {
      "c": "organize",
      "t": "Suscribirse a un calendario",
      "k": "calendario eventos ical webcal suscribir agenda",
      "s": [
        "Abra {organiser} y elija {calendars}.",
        "Pegue la dirección privada del calendario (https o webcal), elija {calTry} y luego {calAdd}.",
        "Se muestran los próximos 14 días; los agentes ven sus eventos en los resúmenes y las sugerencias."
      ],
      "n": "Velmar solo lee el calendario; nunca lo cambia."
    },
    "templates": {
      "c": "organize",
      "t": "Reutilizar lo que preparó una vez",
      "k": "plantilla reutilizar preajuste exportar importar archivo",
      "s": [
        "El campo {preset} de una programación rellena una tarea lista: {presetBriefing}, {presetNews} o {presetSuggest}; cámbiela a su gusto.",
        "{workflowExport} guarda un flujo en un archivo; {workflowImport} lo vuelve a leer, aquí o en otro equipo.",
        "La sección {postingRhythm} de un proyecto parte de una plantilla de huecos semanales."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Dar sus documentos a los agentes",
      "k": "conocimiento documentos pdf word texto pasajes",
      "s": [
        "Abra {organiser} y elija {knowledge}.",
        "{docAdd}: PDF, Word, texto, Markdown, CSV, JSON o HTML, para un proyecto o para todos.",
        "Los agentes usan los pasajes que encajan con una solicitud; quitar un documento deja el archivo donde está."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Ideas y diario",
      "k": "ideas diario día nota ejecuciones",
      "s": [
        "En {organiser}, {ideas} guarda sus ideas: escriba una y elija {ideasAdd}.",
        "{journal} muestra de cada día las ejecuciones, agentes y proyectos, con una nota suya para el día."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Llevar un tablero de visión",
      "k": "visión tablero metas imágenes tarjetas collage",
      "s": [
        "Abra {vision} y elija {visionNew}.",
        "{visionAddCard}: una imagen, un enlace, una cita, una nota, una meta o colores. Pegue o suelte imágenes en el tablero.",
        "Escriba una descripción de estilo que sigan los agentes y, si quiere, muestre el tablero en la tarjeta del día."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Ver cómo fue el trabajo",
      "k": "estadísticas ejecuciones tokens fallidas agentes modelos",
      "s": [
        "Abra {stats} y elija el {statsPeriod}.",
        "Cuenta ejecuciones terminadas y fallidas y tokens, por día, hora y día de la semana, y por agente, proyecto, modelo y cuenta.",
        "Cada gráfico puede mostrarse como tabla."
      ]
    },
    "office": {
      "c": "data",
      "t": "Ver qué hacen sus agentes",
      "k": "oficina trabajando ahora en curso actividad diario",
      "s": [
        "En {chats}, una ejecución en marcha muestra su tarjeta con lo que hace, el tiempo y los tokens.",
        "{runDetails} muestra cada paso de su actividad y su registro.",
        "{organiser}, {journal} lista las ejecuciones de cada día; {stats} las resume."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Avisos en el escritorio",
      "k": "notificaciones aviso escritorio aprobación terminado",
      "s": [
        "Cuando la ventana no está delante, Velmar muestra un aviso en el escritorio cuando una ejecución espera su aprobación o le necesita, y cuando una programación terminó o no pudo empezar.",
        "Haga clic en el aviso: la ventana abre el chat o la pantalla de que trata."
      ]
    },
    "import": {
      "c": "data",
      "t": "Traiga chats de otro servicio",
      "k": "importar exportar chats archivo proyecto",
      "s": [
        "Abra {settings}, busque {importChats} y elija uno o varios archivos de exportación.",
        "Cada archivo se revisa antes y muestra lo que contiene; elija el que se leerá.",
        "Antes de importar, elija un proyecto para cada chat, o uno para todos, y confirme."
      ],
      "n": "Solo se importan conversaciones; lo demás queda en el archivo original."
    },
    "history": {
      "c": "data",
      "t": "Encontrar un chat anterior",
      "k": "historial búsqueda archivo etiquetas filtro chats antiguos",
      "s": [
        "En {chats}, escriba en {searchChats}; los {filters} acotan por agente, proyecto, tipo y fechas.",
        "{archiveChat} saca un chat de la lista; {archivedOnly} lo vuelve a encontrar. {addTag} etiqueta los chats.",
        "Los chats anteriores en los que un agente puede buscar se fijan en {agentHistory}; para una sola solicitud, marque en {moreOptions}: {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "Lo que Velmar recuerda",
      "k": "memoria notas recordar agente obsoleta",
      "s": [
        "Abra {organiser} y elija {memory}.",
        "{memoryAdd}: escriba lo que los agentes deben tener presente, para un proyecto o compartido con todos.",
        "Las notas que guardó un agente están marcadas; edite o borre cualquiera."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Bloquear Velmar",
      "k": "bloqueo contraseña privacidad inactividad seguridad",
      "s": [
        "Abra {settings} y busque {appLock}.",
        "Actívelo: Velmar empieza entonces bloqueado y pide su contraseña del sistema.",
        "Elija tras cuántos minutos de inactividad se bloquea, o use {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Copias de seguridad y restauración",
      "k": "copia seguridad restaurar",
      "s": [
        "Abra {settings} y busque {backups}.",
        "Haga una copia ahora o deje que la aplicación haga copias automáticas.",
        "Una restauración muestra primero lo que contiene la copia antes de reemplazar el espacio de trabajo."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Usar Velmar desde el teléfono",
      "k": "teléfono móvil emparejar qr tailscale remoto",
      "s": [
        "Abra {settings}, busque {phoneAccess} y actívelo.",
        "Elija {pairRelay} o {pairTailscale}, escanee el código QR con el teléfono e introduzca el código.",
        "Los teléfonos emparejados se listan; revoque uno y ya no podrá llegar a Velmar."
      ],
      "n": "Un código de emparejamiento sirve una vez, durante 10 minutos."
    },
    "problems": {
      "c": "data",
      "t": "Cuando algo va mal",
      "k": "problema soporte informe error comentarios",
      "s": [
        "Abra {settings} y busque {helpSection}.",
        "{supportReport} muestra datos de este equipo y del espacio de trabajo sin su contenido; guárdelo o adjúntelo.",
        "{reportProblem}: describa qué pasó y adjunte archivos si ayudan; {problemReview} muestra exactamente lo que sale de su equipo antes de enviarlo."
      ]
    }
  }
};
