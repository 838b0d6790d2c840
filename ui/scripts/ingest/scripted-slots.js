// What script documents and scripted projects answer the rest of the page: the words for groups,
// the project's scripted states, the script imports and the reconciliation block. Provided by
// script-docs.js and reconcile.js, whose page side runs after most of their callers; unprovided
// (node, or a page without them) each answers undefined, as a missing page function did.
import { slot } from '../events.js';

// ---- words for groups, bound to the open project -----------------------------------------------
export const groupNoun = slot('groupNoun');
export const groupNounFor = slot('groupNounFor');
export const groupNounForSet = slot('groupNounForSet');
export const groupNounRunning = slot('groupNounRunning');
export const groupHeadingLabel = slot('groupHeadingLabel');
export const groupNamePlaceholder = slot('groupNamePlaceholder');
export const unnamedGroupLabel = slot('unnamedGroupLabel');
export const _ingestFooterText = slot('_ingestFooterText');
export const applyScriptedVocabulary = slot('applyScriptedVocabulary');

// ---- what kind of group, what kind of project --------------------------------------------------
export const groupKind = slot('groupKind');
export const groupWearsScriptedFace = slot('groupWearsScriptedFace');
export const _groupIsNonInterviewFace = slot('_groupIsNonInterviewFace');
export const _isScriptedGroup = slot('_isScriptedGroup');
export const _mixedScriptRolls = slot('_mixedScriptRolls');
export const _projectIsScripted = slot('_projectIsScripted');
export const projectIsScriptedMode = slot('projectIsScriptedMode');
export const projectHoldsDocument = slot('projectHoldsDocument');
export const projectAwaitsScript = slot('projectAwaitsScript');
export const transcriptionHasStarted = slot('transcriptionHasStarted');
export const _analysisSuppressed = slot('_analysisSuppressed');
export const _documentScriptsWithRolls = slot('_documentScriptsWithRolls');

// ---- script documents ---------------------------------------------------------------------------
export const importScriptDocumentFile = slot('importScriptDocumentFile');
export const importScriptDocsFolder = slot('importScriptDocsFolder');
export const importScriptDocumentsFolder = slot('importScriptDocumentsFolder');
export const browseForScriptDocument = slot('browseForScriptDocument');
export const confirmRemoveScriptDocument = slot('confirmRemoveScriptDocument');
export const assignDocumentScripts = slot('assignDocumentScripts');
export const analyzeAsInterviews = slot('analyzeAsInterviews');
export const _sweepOrphanDocScriptRefs = slot('_sweepOrphanDocScriptRefs');
export const _noteScriptDocRefusal = slot('_noteScriptDocRefusal');
export const _scriptDocsSectionHtml = slot('_scriptDocsSectionHtml');

// ---- reconciliation ----------------------------------------------------------------------------
export const refreshReconciliation = slot('refreshReconciliation');
export const renderReconciliation = slot('renderReconciliation');
export const answerReconciliationRow = slot('answerReconciliationRow');
export const toggleReconcileExceptions = slot('toggleReconcileExceptions');
export const toggleReconcileDetail = slot('toggleReconcileDetail');
