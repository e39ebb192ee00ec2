// The records the metadata panel works with: the page's form of an item and the generation metadata.
export interface LoraInfo {
  name: string;
  weight: number | null;
}

export interface AiMetadata {
  tool_type: string;
  positive_prompt: string | null;
  negative_prompt: string | null;
  model_name: string | null;
  loras: LoraInfo[];
  seed: number | null;
  steps: number | null;
  sampler: string | null;
  cfg_scale: number | null;
  raw_workflow_json: string | null;
  raw_parameters_text: string | null;
  tags: string[];
}

/** An item as the viewer holds it: a catalog item, a temporary item or an entry of a ZIP archive. */
export interface ViewerItem {
  id: string;
  file_name: string;
  directory?: string | null;
  extension?: string | null;
  file_size?: number | null;
  created_at?: number | null;
  modified_at?: number | null;
  width?: number | null;
  height?: number | null;
  has_metadata?: number | null;
  metadata?: AiMetadata | null;
  archive_id?: string | null;
  archive_entry?: string | null;
  /** False while the item is a placeholder of the catalog window, whose details are still on their way. */
  details_loaded?: boolean;
}

export function isArchiveEntry(item: ViewerItem): boolean {
  return typeof item.archive_id === 'string' && typeof item.archive_entry === 'string';
}
