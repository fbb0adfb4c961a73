// The display form of a user's e-mail address: an employee's synthetic login address becomes "Employé #" and the
// digits of its phone number; any other address is shown as it is. The activity log names its actors with it.
const EMPLOYEE_LOGIN = /^(?:employer|employee)\+?(\d+)@/i;

export function employeeDisplayLabel(email: string | null | undefined): string {
  if (!email) return "";
  const match = EMPLOYEE_LOGIN.exec(email);
  return match ? `Employé #${match[1]}` : email;
}
