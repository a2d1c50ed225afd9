// The iPhone and Android apps may give the page a small bridge; every
// operation is optional and its failures are ignored.
export function bridgeHas(name: string): boolean {
  const bridge = (window as any).VelmarPhone;
  return !!bridge && typeof bridge[name] === "function";
}

export function callBridge(name: string, ...args: unknown[]): unknown {
  if (!bridgeHas(name)) return undefined;
  try {
    return (window as any).VelmarPhone[name](...args);
  } catch {
    return undefined;
  }
}

// A bridge answer given as a JSON text or as an object.
export function bridgeInfo(name: string): Record<string, unknown> {
  const value = callBridge(name);
  if (typeof value === "string") {
    try {
      const parsed = JSON.parse(value);
      return parsed && typeof parsed === "object" ? parsed : {};
    } catch {
      return {};
    }
  }
  return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

// A host that injected its own data layer before the page started.
export function hostDataLayer(): any | null {
  const injected = (window as any).VELMAR_API;
  return injected && typeof injected === "object" ? injected : null;
}
