// The Admin view's rules, kept apart from its components: node usage, the search, the ports
// text and the new-server form (its check, egg and node choices, number fields).

import type {
  AdminAllocation,
  AdminNode,
  AdminOverview,
  AdminServer,
  AdminUser,
  Egg,
  NewServer,
} from '../../bridge/types';

export const EMPTY_FORM: NewServer = {
  name: '',
  description: '',
  userId: 0,
  eggId: 0,
  dockerImage: '',
  startup: '',
  environment: {},
  memoryMb: 2048,
  swapMb: 0,
  diskMb: 10240,
  cpuPct: 100,
  io: 500,
  databases: 0,
  allocations: 0,
  backups: 1,
  allocationId: 0,
  extraAllocations: [],
  startOnCompletion: true,
};

// ---- node usage

export interface Usage {
  /** allocated / capacity × 100; 0 when the capacity is unlimited or 0 */
  share: number;
  unlimited: boolean;
}

/** Capacity is size × (1 + overallocation / 100), unlimited when the overallocation is below 0. */
export function usage(allocated: number, size: number, overallocate: number): Usage {
  if (overallocate < 0) return { share: 0, unlimited: true };
  const capacity = size * (1 + overallocate / 100);
  return { share: capacity === 0 ? 0 : (allocated / capacity) * 100, unlimited: false };
}

export type Tone = 'ok' | 'warn' | 'bad';

export function usageTone(share: number): Tone {
  return share > 100 ? 'bad' : share > 80 ? 'warn' : 'ok';
}

export const barWidth = (share: number) => `${Math.min(100, share)}%`;

export const memoryUsage = (n: AdminNode) => usage(n.memoryAllocatedMb, n.memoryMb, n.memoryOverallocate);
export const diskUsage = (n: AdminNode) => usage(n.diskAllocatedMb, n.diskMb, n.diskOverallocate);

// ---- search

export const searchKey = (text: string) => text.trim().toLowerCase();

export function matchUser(u: AdminUser, key: string): boolean {
  return key === '' || `${u.username} ${u.email} ${u.name}`.toLowerCase().includes(key);
}

export function matchServer(s: AdminServer, key: string, overview: AdminOverview): boolean {
  if (key === '') return true;
  const owner = overview.users.find((u) => u.id === s.userId)?.username ?? '';
  const node = overview.nodes.find((n) => n.id === s.nodeId)?.name ?? '';
  return [s.name, s.identifier, owner, node].some((t) => t.toLowerCase().includes(key));
}

export function matchEgg(e: Egg, key: string): boolean {
  return key === '' || [e.nestName, e.name].some((t) => t.toLowerCase().includes(key));
}

/** Eggs grouped by nest name, groups in the order of their first egg. */
export function groupEggs(eggs: readonly Egg[]): { nest: string; eggs: Egg[] }[] {
  const groups = new Map<string, Egg[]>();
  for (const e of eggs) {
    const g = groups.get(e.nestName);
    if (g) g.push(e);
    else groups.set(e.nestName, [e]);
  }
  return Array.from(groups, ([nest, list]) => ({ nest, eggs: list }));
}

// ---- allocations

export function allocationAddress(a: Pick<AdminAllocation, 'ip' | 'alias' | 'port'>): string {
  return `${a.alias ? a.alias : a.ip}:${a.port}`;
}

/** The number of ports of a ports text, or 'invalid' (nothing given counts as invalid). */
export function portsCount(text: string): number | 'invalid' {
  const pieces = text.split(/[,;\s]+/).filter((p) => p !== '');
  if (pieces.length === 0) return 'invalid';
  let total = 0;
  for (const piece of pieces) {
    const m = /^(\d+)(?:-(\d+))?$/.exec(piece);
    if (!m) return 'invalid';
    const first = Number(m[1]);
    const last = m[2] === undefined ? first : Number(m[2]);
    if (first < 1024 || last > 65535 || first > last) return 'invalid';
    total += last - first + 1;
  }
  return total;
}

// ---- new-server form

/** Empty gives 0; otherwise the value truncated towards zero (0 when not a number). */
export function numberField(text: string): number {
  if (text.trim() === '') return 0;
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) ? n : 0;
}

export const isRequired = (rules: string) => rules.split('|').includes('required');

/** The first problem of the form, or null when it can be sent. */
export function formProblem(form: NewServer, eggs: readonly Egg[]): { text: string; args?: string[] } | null {
  if (form.name.trim() === '') return { text: 'Donne un nom au serveur' };
  if (form.userId === 0) return { text: 'Choisis le propriétaire' };
  const egg = eggs.find((e) => e.id === form.eggId);
  if (form.eggId === 0 || !egg) return { text: 'Choisis un egg' };
  const image = form.dockerImage.trim();
  if (image === '' || /\s/.test(image)) return { text: 'Image Docker invalide' };
  if (form.startup.trim() === '') return { text: 'La commande de démarrage est vide' };
  if (form.allocationId === 0) return { text: "Choisis l'adresse principale" };
  if (form.memoryMb > 0 && form.memoryMb < 64) return { text: 'Mémoire : 64 Mo au moins (ou 0 pour illimité)' };
  if (form.swapMb < -1) return { text: 'Swap : -1, 0 ou une taille en Mo' };
  const missing = egg.variables
    .filter((v) => isRequired(v.rules) && (form.environment[v.env] ?? '').trim() === '')
    .map((v) => v.name || v.env);
  if (missing.length > 0) return { text: 'Variable requise : {0}', args: [missing.join(', ')] };
  return null;
}

/** Choosing an egg takes its image, start-up command and variable defaults; none keeps the rest. */
export function chooseEgg(form: NewServer, egg: Egg | undefined): NewServer {
  if (!egg) return { ...form, eggId: 0 };
  const environment: Record<string, string> = {};
  for (const v of egg.variables) environment[v.env] = v.defaultValue;
  return { ...form, eggId: egg.id, dockerImage: egg.dockerImage, startup: egg.startup, environment };
}

/** The image choices of an egg: the reference alone when its display name is the same. */
export function imageOptions(egg: Egg, current: string): { value: string; label: string }[] {
  const options = Object.entries(egg.dockerImages).map(([name, ref]) => ({
    value: ref,
    label: name === ref ? ref : `${name} — ${ref}`,
  }));
  if (current !== '' && !options.some((o) => o.value === current)) options.push({ value: current, label: current });
  return options;
}

/** The first node not in maintenance, else the first node, else none. */
export function initialNode(nodes: readonly AdminNode[]): AdminNode | null {
  return nodes.find((n) => !n.maintenance) ?? nodes[0] ?? null;
}

export const freeAllocations = (list: readonly AdminAllocation[]) => list.filter((a) => !a.assigned);
