// The "Nœuds" card of Panel home: each node's allocated memory and disk, read from the admin
// overview when the panel has an admin key.

import { useEffect, useState } from 'preact/hooks';
import { adminOverview, errorText } from '../../bridge';
import type { AdminNode, PanelProfile } from '../../bridge/types';
import { uiText } from '../../i18n';
import { barWidth, diskUsage, memoryUsage, usageTone } from './adminLogic';

export function NodesCard({ panel, adminKeyPrefix }: { panel: PanelProfile; adminKeyPrefix: string }) {
  const [nodes, setNodes] = useState<AdminNode[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setNodes(null);
    setError(null);
    if (!panel.has_admin) return;
    // a reply for a panel no longer shown is dropped
    let current = true;
    adminOverview(panel.id).then(
      (o) => current && setNodes(o.nodes),
      (e) => current && setError(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [panel.id, panel.has_admin]);

  let body;
  if (!panel.has_admin) {
    body = (
      <p class="hint">
        {uiText(`Ajoute une clé admin (${adminKeyPrefix}) dans les réglages du panel pour voir l'état des nœuds.`)}
      </p>
    );
  } else if (error !== null) {
    body = <p class="error">{error}</p>;
  } else if (nodes === null) {
    body = <p class="muted">{uiText('Chargement…')}</p>;
  } else {
    body = nodes.map((n) => {
      const memory = memoryUsage(n).share;
      const disk = diskUsage(n).share;
      return (
        <div class="node-block" key={n.id}>
          <b>{n.name}</b>
          <span class="muted s">
            {uiText('RAM allouée')} {Math.round(memory)} {uiText('% · disque')} {Math.round(disk)} %
            {n.maintenance && ' · maintenance'}
          </span>
          <div class="bar">
            <span class={`fill ${usageTone(memory)}`} style={{ width: barWidth(memory) }} />
          </div>
        </div>
      );
    });
  }
  return (
    <div class="hcard">
      <h3>
        {uiText('Nœuds')} <span class="aside">API admin</span>
      </h3>
      {body}
    </div>
  );
}
