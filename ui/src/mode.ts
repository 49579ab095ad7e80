// Every window loads the same page; the view is chosen once from ?mode=.
export function viewForSearch(search: string): string {
  const mode = new URLSearchParams(search).get('mode');
  return mode && mode.length > 0 ? mode : 'main';
}
