import { viewForSearch } from './mode';

export function App() {
  const view = viewForSearch(window.location.search);
  return <div className={`view view-${view}`}>Lumivane</div>;
}
