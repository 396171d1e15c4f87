// What the main window shows until the application frame takes its place: the logo, the
// product name and the program's version as the native side reports it.

import { useEffect, useState } from 'preact/hooks';
import { appInfo, errorText } from '../bridge';

export function BootScreen() {
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    appInfo().then(
      (info) => live && setVersion(info.version),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main class="boot">
      <img class="boot-logo" src="/vorn.svg" alt="" width={130} height={120} />
      <h1>Vorn</h1>
      {version !== null && <p class="boot-version">{version}</p>}
      {error !== null && (
        <p class="boot-error" role="alert">
          {error}
        </p>
      )}
    </main>
  );
}
