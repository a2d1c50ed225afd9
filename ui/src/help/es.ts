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
        "Elija Añadir cuenta y cómo llega al modelo: con la clave API de un servicio, un modelo local o un programa de agente instalado en este equipo.",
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
    "stop-retry": {
      "c": "chat",
      "t": "Detenga una ejecución o vuelva a intentarlo",
      "k": "detener cancelar reintentar ejecución error",
      "s": [
        "Mientras un agente trabaja, su tarjeta en el chat muestra lo que hace, el tiempo y los tokens.",
        "Detener termina la ejecución al instante; lo hecho hasta entonces queda en el chat.",
        "Una ejecución fallida muestra el motivo tal como lo dio el servicio; envíe de nuevo el mensaje o cambie la cuenta en las opciones de la ejecución."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Cree un agente",
      "k": "agente nuevo permiso modelo instrucciones",
      "s": [
        "Abra {agents} y elija Nuevo agente.",
        "Póngale nombre, elija su cuenta y su modelo y escriba sus instrucciones.",
        "Elija lo que puede hacer: solo responder, leer la carpeta de trabajo o cambiar archivos tras su aprobación."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Cree un proyecto y dele un icono",
      "k": "proyecto carpeta icono instrucciones",
      "s": [
        "Abra {projects} y elija Nuevo proyecto.",
        "Póngale nombre y enlace una carpeta de trabajo si sus chats deben trabajar con archivos.",
        "Un proyecto cuyo nombre encaja con un motivo conocido recibe su icono solo; si no, elija uno de los ofrecidos."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Conecte un servicio con una clave API",
      "k": "api clave servicio conectar",
      "s": [
        "Abra {accounts}, elija Añadir cuenta y luego Clave API.",
        "Elija el servicio, pegue la clave y guarde.",
        "La cuenta muestra los modelos del servicio; un agente usa luego uno de ellos."
      ],
      "n": "La clave puede cambiarse más tarde; la anterior no se muestra."
    },
    "business-profile": {
      "c": "business",
      "t": "Describa su negocio una vez",
      "k": "negocio perfil empresa tono voz",
      "s": [
        "Abra {settings} y busque Perfil de empresa.",
        "Escriba quién es, qué ofrece y cómo quiere sonar.",
        "Los agentes que escriben por usted reciben esta descripción con su tarea."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Deje que un agente trabaje según un horario",
      "k": "programación automatización resumen noticias plantilla reanudar fin hora",
      "s": [
        "Abra {automation} y elija Nueva programación.",
        "Elija el agente y las horas y días, o una plantilla como el resumen matutino o el resumen de noticias.",
        "Fije un fin si debe terminar sola, confirme y guarde.",
        "Una programación terminada ofrece Reanudar; si su fin ya pasó, elija un fin nuevo o ninguno."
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
    "import": {
      "c": "data",
      "t": "Traiga chats de otro servicio",
      "k": "importar exportar chats archivo proyecto",
      "s": [
        "Abra {settings}, busque Importar chats y elija uno o varios archivos de exportación.",
        "Cada archivo se revisa antes y muestra lo que contiene; elija el que se leerá.",
        "Antes de importar, elija un proyecto para cada chat, o uno para todos, y confirme."
      ],
      "n": "Solo se importan conversaciones; lo demás queda en el archivo original."
    },
    "backups": {
      "c": "data",
      "t": "Copias de seguridad y restauración",
      "k": "copia seguridad restaurar",
      "s": [
        "Abra {settings} y busque Copias de seguridad.",
        "Haga una copia ahora o deje que la aplicación haga copias automáticas.",
        "Una restauración muestra primero lo que contiene la copia antes de reemplazar el espacio de trabajo."
      ]
    }
  }
};
