import { useEffect, useState } from 'preact/hooks';

// WebKitGTK's media back end reads only web and blob addresses, never the
// window's own scheme: the file is fetched from the admitted files (which
// hold a video to 64 MiB) and played as a blob, released with the player.
export function useAdmittedVideo(path: string | null): { url: string | null; failed: boolean; fail: () => void } {
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setUrl(null);
    setFailed(false);
    if (!path) return;
    const abort = new AbortController();
    let made: string | null = null;
    fetch(`/admitted-file/${encodeURIComponent(path)}`, { signal: abort.signal })
      .then((answer) => {
        if (!answer.ok) throw new Error(String(answer.status));
        return answer.blob();
      })
      .then((blob) => {
        if (abort.signal.aborted) return;
        made = URL.createObjectURL(blob);
        setUrl(made);
      })
      .catch(() => abort.signal.aborted || setFailed(true));
    return () => {
      abort.abort();
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  return { url, failed, fail: () => setFailed(true) };
}
