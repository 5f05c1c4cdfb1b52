/** The Automations tab. Its switches, questions and activity log come with a later change. */
export function AutomationsView(_props: { signedIn: boolean }) {
  return (
    <section>
      <h2>Automations</h2>
    </section>
  );
}
