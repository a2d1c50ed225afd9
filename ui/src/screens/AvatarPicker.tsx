import { agentAvatars, avatarSource, drawnAvatarId, drawnAvatarPrefix } from '../lib/agentAvatars';
import { Avatar } from '../components/bits';
import { avt } from '../locales/avatars';

// The agent's face: its initial, or one of the drawn avatars. An own
// picture an agent already has stays selected until another is chosen.
export function AvatarPicker(props: { value: string; name: string; onChange: (avatar: string) => void }) {
  const own = props.value.startsWith('data:image/');
  const drawn = drawnAvatarId(props.value);
  return (
    <fieldset class="field">
      <legend>{avt('avatar')}</legend>
      <div class="icon-choices avatar-choices" role="radiogroup" aria-label={avt('avatar')}>
        <label class={`icon-choice ${props.value === '' ? 'checked' : ''}`} title={avt('initial')}>
          <input type="radio" name="avatar" value="" checked={props.value === ''} onChange={() => props.onChange('')} aria-label={avt('initial')} />
          <Avatar name={props.name || '?'} size={28} />
        </label>
        {own ? (
          <label class="icon-choice checked" title={avt('own')}>
            <input type="radio" name="avatar" value="own" checked onChange={() => undefined} aria-label={avt('own')} />
            <img src={props.value} alt="" width={28} height={28} />
          </label>
        ) : null}
        {agentAvatars.map((entry, i) => (
          <label key={entry.id} class={`icon-choice ${drawn === entry.id ? 'checked' : ''}`} title={avt('drawn', { number: i + 1 })}>
            <input type="radio" name="avatar" value={drawnAvatarPrefix + entry.id} checked={drawn === entry.id} onChange={() => props.onChange(drawnAvatarPrefix + entry.id)} aria-label={avt('drawn', { number: i + 1 })} />
            <img src={avatarSource(entry.id) ?? ''} alt="" width={28} height={28} loading="lazy" />
          </label>
        ))}
      </div>
    </fieldset>
  );
}
