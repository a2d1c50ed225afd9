import { orderedAgents } from '../lib/workspace';

// The agents as choices of a select, first the empty one.
export function AgentOptions(props: { placeholder: string }) {
  return (
    <>
      <option value="">{props.placeholder}</option>
      {orderedAgents.value.map((a) => (
        <option key={a.id} value={a.id}>
          {a.name}
        </option>
      ))}
    </>
  );
}
