// The start-up tab of the server screen ("Démarrage"): the start-up command, the container
// image and the egg's variables, each saved on its own; changes apply at the next start.

import { useState } from 'preact/hooks';
import { serverDetails, startupGet, startupSetImage, startupSetVariable } from '../../bridge';
import type { StartupInfo, StartupVariable } from '../../bridge/types';
import { uiText } from '../../i18n';
import { imageChoice, offersDefault, shownValue, variableChanged, withoutKey } from './startupLogic';
import { useBusyRunner, useTabLoader } from './tabKit';
import './manage.css';

export interface StartupTabProps {
  panelId: string;
  identifier: string;
}

export function StartupTab({ panelId, identifier }: StartupTabProps) {
  const key = `${panelId}/${identifier}`;
  const startup = useTabLoader(() => startupGet(panelId, identifier), key);
  const details = useTabLoader(() => serverDetails(panelId, identifier), key);
  const runner = useBusyRunner();
  const [pending, setPending] = useState<Record<string, string>>({});
  const [template, setTemplate] = useState(false);
  const [chosenImage, setChosenImage] = useState<string | null>(null);
  const [lastSaved, setLastSaved] = useState<string | null>(null);

  const info = startup.data;
  const current = details.data?.dockerImage ?? '';

  const type = (v: StartupVariable, value: string) => {
    setPending((p) => ({ ...p, [v.envVariable]: value }));
    setLastSaved(null);
  };

  const saveVariable = (v: StartupVariable) =>
    runner.run(v.envVariable, async () => {
      const saved = await startupSetVariable(panelId, identifier, v.envVariable, shownValue(v, pending));
      startup.replace(
        (rec) =>
          rec && {
            ...rec,
            variables: rec.variables.map((x) => (x.envVariable === v.envVariable ? saved : x)),
          },
      );
      setPending((p) => withoutKey(p, v.envVariable));
      setLastSaved(v.envVariable);
      // the resolved command may have changed with the value
      startupGet(panelId, identifier).then(
        (fresh) => startup.replace(() => fresh),
        () => {},
      );
    });

  const applyImage = (image: string) =>
    runner.run('image', async () => {
      await startupSetImage(panelId, identifier, image);
      setChosenImage(null);
      setLastSaved('image');
      details.reload();
    });

  const reload = () => {
    startup.reload();
    details.reload();
  };

  return (
    <div class="manage startup-tab">
      <div class="manage-bar">
        <b>{uiText('Démarrage')}</b>
        <span class="muted">{uiText("Les changements s'appliquent au prochain démarrage du serveur.")}</span>
        <span class="manage-tools">
          <button type="button" class="btn" disabled={startup.loading} onClick={reload}>
            {uiText('↻ Actualiser')}
          </button>
        </span>
      </div>
      {(runner.error ?? startup.error) && (
        <p class="error" role="alert">
          {runner.error ?? startup.error}
        </p>
      )}
      {info === null ? (
        !startup.error && <p class="muted">{uiText('Chargement…')}</p>
      ) : (
        <>
          <section class="startup-section">
            <h3>{uiText('Commande de démarrage')}</h3>
            <span class="seg">
              <button type="button" class={template ? 'seg-chip' : 'seg-chip on'} onClick={() => setTemplate(false)}>
                {uiText('Résolue')}
              </button>
              <button type="button" class={template ? 'seg-chip on' : 'seg-chip'} onClick={() => setTemplate(true)}>
                {uiText('Modèle')}
              </button>
            </span>
            <pre class="startup-command">{template ? info.rawCommand : info.command}</pre>
          </section>
          <ImageSection
            info={info}
            current={current}
            chosen={chosenImage}
            applying={runner.isBusy('image')}
            saved={lastSaved === 'image'}
            onChoose={setChosenImage}
            onApply={(image) => void applyImage(image)}
          />
          <section class="startup-section">
            <h3>{uiText('Variables')}</h3>
            {info.variables.length === 0 ? (
              <p class="muted">{uiText('Cet egg ne propose aucune variable.')}</p>
            ) : (
              info.variables.map((v) => (
                <VariableBlock
                  key={v.envVariable}
                  variable={v}
                  pending={pending}
                  saving={runner.isBusy(v.envVariable)}
                  saved={lastSaved === v.envVariable}
                  onType={(value) => type(v, value)}
                  onCancel={() => setPending((p) => withoutKey(p, v.envVariable))}
                  onDefault={() => type(v, v.defaultValue)}
                  onSave={() => void saveVariable(v)}
                />
              ))
            )}
          </section>
        </>
      )}
    </div>
  );
}

interface ImageProps {
  info: StartupInfo;
  current: string;
  chosen: string | null;
  applying: boolean;
  saved: boolean;
  onChoose: (image: string) => void;
  onApply: (image: string) => void;
}

function ImageSection({ info, current, chosen, applying, saved, onChoose, onApply }: ImageProps) {
  const choice = imageChoice(info, current);
  if (!choice.shown) return null;
  const selected = chosen ?? current;
  return (
    <section class="startup-section">
      <h3>{uiText('Image Docker')}</h3>
      {choice.list ? (
        <div class="manage-bar">
          <select value={selected} onChange={(e) => onChoose(e.currentTarget.value)}>
            {choice.customFirst && (
              <option value={current}>
                {current} {uiText('(personnalisée)')}
              </option>
            )}
            {choice.entries.map((e) => (
              <option key={e.label} value={e.image}>
                {e.label} — {e.image}
              </option>
            ))}
          </select>
          <button
            type="button"
            class="btn primary"
            disabled={selected === current || applying}
            onClick={() => onApply(selected)}
          >
            {uiText('Appliquer')}
          </button>
          {saved && <span class="ok-text">{uiText('✓ Enregistré')}</span>}
        </div>
      ) : (
        <code class="mono">{current}</code>
      )}
      {choice.customFirst && choice.entries.length > 0 && (
        <p class="hint">
          {uiText("L'image actuelle a été définie par un administrateur ; en choisir une autre la remplacera.")}
        </p>
      )}
    </section>
  );
}

interface VariableProps {
  variable: StartupVariable;
  pending: Record<string, string>;
  saving: boolean;
  saved: boolean;
  onType: (value: string) => void;
  onCancel: () => void;
  onDefault: () => void;
  onSave: () => void;
}

function VariableBlock({ variable: v, pending, saving, saved, onType, onCancel, onDefault, onSave }: VariableProps) {
  const changed = variableChanged(v, pending);
  const submit = (e: Event) => {
    e.preventDefault();
    if (changed && !saving) onSave();
  };
  return (
    <div class="card startup-var">
      <div class="manage-bar">
        <b>{v.name}</b>
        <code class="mono muted">{v.envVariable}</code>
        {!v.isEditable && <span class="tag">{uiText('lecture seule')}</span>}
      </div>
      {v.description && <p class="hint">{v.description}</p>}
      <form onSubmit={submit}>
        <input
          type="text"
          value={shownValue(v, pending)}
          disabled={!v.isEditable}
          placeholder={v.defaultValue ? uiText('Par défaut : {0}', v.defaultValue) : undefined}
          spellcheck={false}
          onInput={(e) => onType(e.currentTarget.value)}
        />
        {v.isEditable && (
          <>
            <button type="submit" class="btn primary" disabled={!changed || saving}>
              {uiText('Enregistrer')}
            </button>
            {changed && (
              <button type="button" class="btn" onClick={onCancel}>
                {uiText('Annuler')}
              </button>
            )}
            {offersDefault(v, pending) && (
              <button type="button" class="btn" title={uiText('Remettre « {0} »', v.defaultValue)} onClick={onDefault}>
                {uiText('Par défaut')}
              </button>
            )}
            {saved && !changed && <span class="ok-text">{uiText('✓ Enregistré')}</span>}
          </>
        )}
      </form>
      {v.rules && (
        <p class="hint">
          {uiText('Règles :')} {v.rules}
        </p>
      )}
    </div>
  );
}
