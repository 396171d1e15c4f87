// The detached console window's page; for now it names the server it belongs to.

export function ConsolePage({ target }: { target: string }) {
  return (
    <main class="console-page">
      <p class="console-target">{target}</p>
    </main>
  );
}
