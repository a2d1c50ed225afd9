// Pull gestures: sheets and the zoomed picture down, the notice up, a toast
// sideways or down, and a page back from the left edge.
export type Direction = "down" | "up" | "side" | "right";

const START_AFTER = 8;
let lastPull = 0;

// A tap right after a pull is the end of the pull, not a tap.
export function tapAfterPull(now = Date.now()): boolean {
  return now - lastPull < 400;
}

// Whether a pull of `distance` pixels over `ms` closes an element of `size` pixels.
export function pullCloses(distance: number, ms: number, size: number, far = 140): boolean {
  const enough = Math.min(far, size / 3);
  const fast = distance > 30 && distance / Math.max(1, ms) > 0.5;
  return distance > enough || fast;
}

interface Options {
  directions: Direction[];
  onClose: () => void;
  // Only when the element is scrolled to its top (a sheet).
  atTop?: () => boolean;
  // Only a pull that starts this close to the left edge (a page).
  edge?: number;
  far?: number;
  // Whether the gesture applies right now.
  enabled?: () => boolean;
}

export function pullable(element: HTMLElement, options: Options): void {
  let x0 = 0, y0 = 0, t0 = 0, moving: Direction | null = null, active = false;
  const offset = (dx: number, dy: number): [number, number] => {
    switch (moving) {
      case "down": return [0, Math.max(0, dy)];
      case "up": return [0, Math.min(0, dy)];
      case "right": return [Math.max(0, dx), 0];
      case "side": return [dx, 0];
      default: return [0, 0];
    }
  };
  element.addEventListener("touchstart", (event) => {
    const touch = event.touches[0];
    if (!touch || event.touches.length > 1 || (options.enabled && !options.enabled())) return;
    if (options.edge !== undefined && touch.clientX > options.edge) return;
    x0 = touch.clientX;
    y0 = touch.clientY;
    t0 = Date.now();
    moving = null;
    active = true;
  }, { passive: true });
  element.addEventListener("touchmove", (event) => {
    const touch = event.touches[0];
    if (!active || !touch) return;
    const dx = touch.clientX - x0, dy = touch.clientY - y0;
    if (!moving) {
      if (Math.hypot(dx, dy) < START_AFTER) return;
      const vertical = Math.abs(dy) > Math.abs(dx);
      const wanted: Direction | null = vertical ? (dy > 0 ? "down" : "up") : dx > 0 ? "right" : "side";
      const allowed = options.directions.find((d) => d === wanted || (d === "side" && !vertical));
      if (!allowed || (allowed === "down" && options.atTop && !options.atTop())) {
        active = false;
        return;
      }
      moving = allowed;
    }
    event.preventDefault();
    const [ox, oy] = offset(dx, dy);
    element.style.transition = "none";
    element.style.transform = `translate(${ox}px, ${oy}px)`;
  }, { passive: false });
  const end = (event: TouchEvent) => {
    if (!active) return;
    active = false;
    if (!moving) return;
    const touch = event.changedTouches[0];
    const [ox, oy] = offset((touch?.clientX ?? x0) - x0, (touch?.clientY ?? y0) - y0);
    const distance = Math.abs(ox) + Math.abs(oy);
    const size = ox ? element.offsetWidth : element.offsetHeight;
    lastPull = Date.now();
    element.style.transition = "";
    const closes = pullCloses(distance, Date.now() - t0, size || 1, options.far);
    element.style.transform = "";
    if (closes) options.onClose();
    moving = null;
  };
  element.addEventListener("touchend", end);
  element.addEventListener("touchcancel", end);
}
