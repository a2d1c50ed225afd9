import type { AriaRole, ComponentChildren, JSX } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

// A list that renders only the rows in (and near) view. Rows may have any
// height: each is measured once shown, and unmeasured rows count with the
// estimate. With stickToBottom the list stays at its end while it grows (a
// streaming answer), unless the reader scrolled up.
export interface VirtualListProps<T> {
  items: readonly T[];
  keyOf: (item: T) => string;
  estimate: (item: T) => number;
  render: (item: T, index: number) => ComponentChildren;
  stickToBottom?: boolean;
  overscan?: number;
  class?: string;
  label: string;
  role?: AriaRole;
  rowRole?: AriaRole;
  footer?: ComponentChildren;
  onEndReached?: () => void;
  scrollRef?: (el: HTMLDivElement | null) => void;
}

// The window of rows to render for a scroll position (pure, for tests).
export function visibleRange(offsets: readonly number[], heights: readonly number[], top: number, viewport: number, overscan: number): [number, number] {
  const n = heights.length;
  if (n === 0) return [0, 0];
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] + heights[mid] <= top) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < n && offsets[end] < top + viewport) end++;
  return [Math.max(0, lo - overscan), Math.min(n, end + overscan)];
}

export function VirtualList<T>(props: VirtualListProps<T>) {
  const { items, keyOf, estimate, render, stickToBottom = false, overscan = 6 } = props;
  const scroller = useRef<HTMLDivElement | null>(null);
  const measured = useRef(new Map<string, number>());
  const [, setVersion] = useState(0);
  const [top, setTop] = useState(0);
  const [viewport, setViewport] = useState(800);
  const atBottom = useRef(true);
  const observer = useRef<ResizeObserver | null>(null);
  const nodes = useRef(new Map<Element, string>());

  const keys = useMemo(() => items.map(keyOf), [items, keyOf]);
  const heights = keys.map((key, i) => measured.current.get(key) ?? estimate(items[i]));
  const offsets: number[] = new Array(heights.length);
  let total = 0;
  for (let i = 0; i < heights.length; i++) {
    offsets[i] = total;
    total += heights[i];
  }

  // Made at the first render, so the first rows are measured too.
  if (observer.current === null && typeof ResizeObserver !== 'undefined') {
    observer.current = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const key = nodes.current.get(entry.target);
        if (key === undefined) continue;
        const height = Math.ceil((entry.target as HTMLElement).offsetHeight);
        if (height > 0 && measured.current.get(key) !== height) {
          measured.current.set(key, height);
          changed = true;
        }
      }
      if (changed) setVersion((v) => v + 1);
    });
  }

  useEffect(() => {
    const el = scroller.current;
    const vo =
      el && typeof ResizeObserver !== 'undefined'
        ? new ResizeObserver(() => {
            if (el.clientHeight > 0) setViewport(el.clientHeight);
          })
        : null;
    if (el && vo) vo.observe(el);
    return () => {
      vo?.disconnect();
      observer.current?.disconnect();
      observer.current = null;
    };
  }, []);

  const rowRef = useCallback((key: string) => (el: HTMLElement | null) => {
    if (!el) return;
    for (const [node, k] of nodes.current) if (k === key && node !== el) {
      observer.current?.unobserve(node);
      nodes.current.delete(node);
    }
    if (!nodes.current.has(el)) {
      nodes.current.set(el, key);
      observer.current?.observe(el);
    }
  }, []);

  // Rows that left the view are no longer observed.
  useLayoutEffect(() => {
    for (const [node] of nodes.current) if (!node.isConnected) {
      observer.current?.unobserve(node);
      nodes.current.delete(node);
    }
  });

  // Stay at the end while the content grows, when the reader was there.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || !stickToBottom || !atBottom.current) return;
    if (Math.abs(el.scrollHeight - el.clientHeight - el.scrollTop) > 1) el.scrollTop = el.scrollHeight;
  });

  const onScroll = (event: JSX.TargetedEvent<HTMLDivElement>) => {
    const el = event.currentTarget;
    setTop(el.scrollTop);
    if (el.clientHeight > 0 && el.clientHeight !== viewport) setViewport(el.clientHeight);
    atBottom.current = el.scrollHeight - el.clientHeight - el.scrollTop < 24;
    if (props.onEndReached && el.scrollHeight - el.clientHeight - el.scrollTop < 200) props.onEndReached();
  };

  const [start, end] = visibleRange(offsets, heights, top, viewport, overscan);
  const rows: ComponentChildren[] = [];
  for (let i = start; i < end; i++) {
    const key = keys[i];
    rows.push(
      <div key={key} ref={rowRef(key)} class="vrow" role={props.rowRole} style={{ transform: `translateY(${offsets[i]}px)` }}>
        {render(items[i], i)}
      </div>,
    );
  }

  return (
    <div
      ref={(el) => {
        scroller.current = el;
        props.scrollRef?.(el);
      }}
      class={`vlist ${props.class ?? ''}`}
      onScroll={onScroll}
      role={props.role}
      aria-label={props.label}
      tabIndex={props.role === 'log' ? 0 : undefined}
    >
      <div class="vspace" style={{ height: `${total}px` }}>
        {rows}
      </div>
      {props.footer}
    </div>
  );
}
